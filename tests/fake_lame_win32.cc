// Stand-in for lame.exe: records the UTF-16 arguments it was given and exits as it is told.
//   FAKE_LAME_LOG        file that receives each argument in UTF-16LE, each followed by a NUL
//   FAKE_LAME_HEARTBEAT  file to rewrite with a growing count every 20 ms, until a file of
//                        that name with ".stop" added appears
//   FAKE_LAME_RUNS       file that gets one line more each time the stand-in runs
//   FAKE_LAME_LAMEOPT    file that receives the value of LAMEOPT in UTF-16LE, if it is set
//   FAKE_LAME_PARENT     file that receives the file name of the program that started it, in
//                        UTF-16LE (kelpa.exe, or cmd.exe)
//   FAKE_LAME_SELF       file that receives the path of its own program file, in UTF-16LE
//   FAKE_LAME_EXIT       exit status (default 0)
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

#include <tlhelp32.h>

// The file name of the process that started this one, as the system lists processes.
static std::wstring parent_name()
{
	const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
	if (snapshot == INVALID_HANDLE_VALUE)
		return L"?";
	PROCESSENTRY32W entry{};
	entry.dwSize = sizeof entry;
	DWORD parent = 0;
	for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
		if (entry.th32ProcessID == GetCurrentProcessId())
			parent = entry.th32ParentProcessID;
	std::wstring name = L"?";
	for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
		if (entry.th32ProcessID == parent)
			name = entry.szExeFile;
	CloseHandle(snapshot);
	return name;
}

int wmain(int argc, wchar_t *argv[])
{
	if (const wchar_t *runs = _wgetenv(L"FAKE_LAME_RUNS")) {
		if (std::FILE *file = _wfopen(runs, L"ab")) {
			std::fputs("ran\n", file);
			std::fclose(file);
		}
	}
	if (const wchar_t *log = _wgetenv(L"FAKE_LAME_LOG")) {
		std::FILE *file = _wfopen(log, L"wb");
		if (file == nullptr)
			return 99;
		for (int i = 1; i < argc; i++)
			std::fwrite(argv[i], sizeof(wchar_t), std::wcslen(argv[i]) + 1, file);
		std::fclose(file);
	}
	if (const wchar_t *parent = _wgetenv(L"FAKE_LAME_PARENT")) {
		if (std::FILE *file = _wfopen(parent, L"wb")) {
			const std::wstring name = parent_name();
			std::fwrite(name.data(), sizeof(wchar_t), name.size(), file);
			std::fclose(file);
		}
	}
	if (const wchar_t *self = _wgetenv(L"FAKE_LAME_SELF")) {
		wchar_t path[MAX_PATH] = {};
		const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
		if (std::FILE *file = _wfopen(self, L"wb")) {
			std::fwrite(path, sizeof(wchar_t), length, file);
			std::fclose(file);
		}
	}
	if (const wchar_t *lameopt = _wgetenv(L"FAKE_LAME_LAMEOPT")) {
		const wchar_t *value = _wgetenv(L"LAMEOPT");
		if (value != nullptr) {
			if (std::FILE *file = _wfopen(lameopt, L"wb")) {
				std::fwrite(value, sizeof(wchar_t), std::wcslen(value), file);
				std::fclose(file);
			}
		}
	}
	if (const wchar_t *heartbeat = _wgetenv(L"FAKE_LAME_HEARTBEAT")) {
		const std::wstring stop = std::wstring(heartbeat) + L".stop";
		for (unsigned long beat = 0; GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES; beat++) {
			if (std::FILE *file = _wfopen(heartbeat, L"w")) {
				std::fprintf(file, "%lu", beat);
				std::fclose(file);
			}
			Sleep(20);
		}
		return 0;
	}
	const wchar_t *status = _wgetenv(L"FAKE_LAME_EXIT");
	return status == nullptr ? 0 : static_cast<int>(std::wcstol(status, nullptr, 10));
}
