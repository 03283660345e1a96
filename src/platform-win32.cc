// Platform layer for Windows: the runtime's wide path functions, names quoted for cmd.exe.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include "platform.h"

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

static std::wstring decode(UINT code_page, DWORD flags, std::string_view text)
{
	if (text.empty())
		return {};
	const int length = static_cast<int>(text.size());
	const int size = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
	std::wstring result(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(code_page, flags, text.data(), length, result.data(), size);
	return result;
}

static std::wstring utf16(std::string_view text)
{
	return decode(CP_UTF8, 0, text);
}

bool starts_option(const char *arg)
{
	return arg[0] == '/' || arg[0] == '-';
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

std::string search_path(const std::string &name)
{
	std::wstring found(32768, L'\0');

	if (_wsearchenv_s(utf16(name).c_str(), L"PATH", found.data(), found.size()) != 0)
		return {};
	return utf8(found.c_str());
}

std::FILE *open_text(const std::string &path)
{
	return _wfopen(utf16(path).c_str(), L"rt");
}

// Windows editors save in UTF-8 or in the ANSI code page; only UTF-8 can fail to decode.
std::string decode_text(std::string line)
{
	if (!line.empty() && decode(CP_UTF8, MB_ERR_INVALID_CHARS, line).empty())
		return utf8(decode(CP_ACP, 0, line).c_str());
	return line;
}

// File names follow the options: after an odd number of double quotes they
// would land inside an open quote, where cmd reads its operators differently.
const char *parameters_fault(std::string_view text)
{
	const auto quotes = std::count(text.begin(), text.end(), '"');
	return quotes % 2 != 0 ? "unbalanced double quote (\")" : nullptr;
}

static bool identify(const char *name, BY_HANDLE_FILE_INFORMATION &info)
{
	// Neither reading nor writing: this only asks which file the name refers to.
	const HANDLE file = CreateFileW(utf16(name).c_str(), 0,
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

	return identify(a, first) && identify(b, second) &&
	       first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
	       first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Neither can occur in a Windows file name, and neither can be quoted for cmd.
const char *unquotable(std::string_view name)
{
	for (const char c : name) {
		if (c == '"')
			return "a double quote cannot be passed through cmd.exe";
		if (static_cast<unsigned char>(c) < 0x20)
			return "a control character cannot be passed through cmd.exe";
	}
	return nullptr;
}

static bool plain(std::string_view name)
{
	return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		       std::strchr("_@+:.\\/-", c) != nullptr;
	});
}

// cmd expands %NAME% even inside quotes. "%%cd:~,%" reads as a lone "%"
// followed by an empty substring of CD, which is always defined, so the "%"
// can never pair with another one to name a variable.
void append_quoted(std::string &command, std::string_view name)
{
	if (plain(name)) {
		command += name;
		return;
	}
	command += '"';
	for (const char c : name) {
		if (c == '%')
			command += "%%cd:~,%";
		else
			command += c;
	}
	// The runtime reads backslashes before a quote as escapes: double the final run.
	const std::size_t last = name.find_last_not_of('\\');
	command.append(name.size() - (last == std::string_view::npos ? 0 : last + 1), '\\');
	command += '"';
}

std::size_t command_length(const std::string &command)
{
	return utf16(command).size();
}

std::size_t command_limit()
{
	return 8191;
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

Ending run_command(const std::string &command)
{
	// Running the command through cmd.exe is the program's purpose.
	return {_wsystem(utf16(command).c_str()), 0};  // NOLINT(cert-env33-c)
}

}  // namespace platform
