// Stand-in for lame.exe: records the UTF-16 arguments it was given and exits as it is told.
//   FAKE_LAME_LOG   file that receives each argument in UTF-16LE, each followed by a NUL
//   FAKE_LAME_EXIT  exit status (default 0)
#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t *argv[])
{
	if (const wchar_t *log = _wgetenv(L"FAKE_LAME_LOG")) {
		std::FILE *file = _wfopen(log, L"wb");
		if (file == nullptr)
			return 99;
		for (int i = 1; i < argc; i++)
			std::fwrite(argv[i], sizeof(wchar_t), std::wcslen(argv[i]) + 1, file);
		std::fclose(file);
	}
	const wchar_t *status = _wgetenv(L"FAKE_LAME_EXIT");
	return status == nullptr ? 0 : static_cast<int>(std::wcstol(status, nullptr, 10));
}
