// Platform layer, Windows: files and paths.
// It splits a path with the C runtime's wide (UTF-16) path functions, opens the options file, and
// writes to standard error.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include <io.h>

#include <windows.h>

#include "platform.h"
#include "win32.h"

namespace platform {

std::string utf8(const wchar_t *text)
{
	const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
	if (size <= 1)
		return {};
	std::string result(static_cast<std::size_t>(size), '\0');
	WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
	result.pop_back();
	return result;
}

std::wstring decode(UINT code_page, DWORD flags, std::string_view text)
{
	if (text.empty())
		return {};
	const int length = static_cast<int>(text.size());
	const int size = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
	std::wstring result(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(code_page, flags, text.data(), length, result.data(), size);
	return result;
}

std::wstring utf16(std::string_view text)
{
	return decode(CP_UTF8, 0, text);
}

bool starts_option(const char *arg)
{
	return arg[0] == '/' || arg[0] == '-';
}

std::string program_name(const char *path)
{
	const std::wstring wide = utf16(path);
	const std::size_t size = wide.size() + 1;
	std::wstring base(size, L'\0'), extension(size, L'\0');

	if (_wsplitpath_s(wide.c_str(), nullptr, 0, nullptr, 0, base.data(), size, extension.data(), size) != 0)
		return {};
	base.resize(std::wcslen(base.c_str()));
	extension.resize(std::wcslen(extension.c_str()));
	if (_wcsicmp(extension.c_str(), L".exe") != 0)
		base += extension;
	// As the file system compares names: without regard to case.
	if (!base.empty())
		CharLowerBuffW(base.data(), static_cast<DWORD>(base.size()));
	return utf8(base.c_str());
}

PathParts split_path(const char *path)
{
	const std::wstring wide = utf16(path);
	// Sized by the path itself: no piece can be longer, and a long path cannot overflow.
	const std::size_t size = wide.size() + 1;
	std::wstring drive(size, L'\0'), dir(size, L'\0'), base(size, L'\0');

	if (_wsplitpath_s(wide.c_str(), drive.data(), size, dir.data(), size, base.data(), size,
	                  nullptr, 0) != 0)
		return {};
	return {utf8(drive.c_str()) + utf8(dir.c_str()), utf8(base.c_str())};
}

std::FILE *open_regular(const std::string &path)
{
	// Binary: in text mode a byte 0x1A ends the file, and a UTF-16 text (Cyrillic K is
	// 1A 04) holds such bytes. The line ends that text mode would turn to LF are trimmed.
	std::FILE *file = _wfopen(utf16(path).c_str(), L"rb");
	if (file == nullptr)
		return nullptr;
	// The runtime hands out the system's handle as an integer.
	const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
	// A pipe (\\.\pipe\kelpa.cfg) or a device would block or feed anything.
	if (GetFileType(handle) != FILE_TYPE_DISK) {
		(void)std::fclose(file);  // read only: nothing is lost
		return nullptr;
	}
	return file;
}

// Windows editors save in UTF-8 or in the ANSI code page; only UTF-8 can fail to decode.
std::string decode_text(std::string line)
{
	if (!line.empty() && decode(CP_UTF8, MB_ERR_INVALID_CHARS, line).empty())
		return utf8(decode(CP_ACP, 0, line).c_str());
	return line;
}

bool identify(const std::wstring &name, BY_HANDLE_FILE_INFORMATION &info)
{
	// Neither reading nor writing: this only asks which file the name refers to.
	const HANDLE file = CreateFileW(name.c_str(), 0,
	                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (file == INVALID_HANDLE_VALUE)
		return false;
	const BOOL known = GetFileInformationByHandle(file, &info);
	CloseHandle(file);
	return known != 0;
}

bool same_file(const char *a, const char *b)
{
	BY_HANDLE_FILE_INFORMATION first{}, second{};

	return identify(utf16(a), first) && identify(utf16(b), second) &&
	       first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
	       first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

void write_error_line(std::string_view line)
{
	const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
	DWORD mode = 0;

	(void)std::fflush(stderr);
	if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
		// The console gets the same CR LF line ends as redirected text mode writes.
		const std::wstring wide = utf16(std::string(line) + "\r\n");
		DWORD written = 0;
		WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
		return;
	}
	// Nowhere to report a failure to write to standard error; the run goes on.
	const std::string whole = std::string(line) + "\n";
	(void)std::fwrite(whole.data(), 1, whole.size(), stderr);
	(void)std::fflush(stderr);
}

std::wstring environment(const wchar_t *name)
{
	const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
	std::wstring value(size, L'\0');
	if (size == 0 || GetEnvironmentVariableW(name, value.data(), size) != size - 1)
		return {};
	value.pop_back();
	return value;
}

std::string environment_value(const char *name)
{
	return utf8(environment(utf16(name).c_str()).c_str());
}

// From the runtime's copy of the environment and from Windows' own, which the programs kelpa starts inherit.
void unset_environment(const char *name)
{
	(void)_wputenv_s(utf16(name).c_str(), L"");
}

}  // namespace platform
