// Platform layer for Windows: the runtime's wide path functions, names quoted for cmd.exe.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <io.h>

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

static bool exists(const std::wstring &path)
{
	return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Looks where the runtime's _searchenv looks, but honours cmd.exe's own switch
// for the current directory: when NoDefaultCurrentDirectoryInExePath is set,
// cmd.exe takes no program from there, and kelpa takes no kelpa.cfg.
Found search_path(const std::string &name)
{
	const std::wstring wide = utf16(name);

	if (NeedCurrentDirectoryForExePathW(wide.c_str()) && exists(wide))
		return {name, true};
	const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
	std::wstring path(size, L'\0');
	if (size == 0 || GetEnvironmentVariableW(L"PATH", path.data(), size) != size - 1)
		return {};
	path.pop_back();
	for (std::size_t start = 0; start <= path.size();) {
		const std::size_t end = std::min(path.find(L';', start), path.size());
		std::wstring candidate = path.substr(start, end - start);
		// A directory may be quoted, as "C:\Program Files\x".
		candidate.erase(std::remove(candidate.begin(), candidate.end(), L'"'), candidate.end());
		if (!candidate.empty()) {
			if (candidate.back() != L'\\' && candidate.back() != L'/')
				candidate += L'\\';
			candidate += wide;
			if (exists(candidate))
				return {utf8(candidate.c_str()), false};
		}
		start = end + 1;
	}
	return {};
}

std::FILE *open_regular(const std::string &path)
{
	std::FILE *file = _wfopen(utf16(path).c_str(), L"rt");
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

// Who may write a file is a matter of its access list here, which kelpa leaves to Windows.
bool others_may_write(std::FILE *)
{
	return false;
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

// cmd.exe acts on these outside double quotes, and expands variables with % and ! inside them.
bool plain_parameters(std::string_view text)
{
	bool quoted = false;
	for (const char c : text) {
		if (c == '"')
			quoted = !quoted;
		else if (c != '\0' && std::strchr(quoted ? "%!" : "&|<>^()%!", c) != nullptr)
			return false;
	}
	return !quoted;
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

// Everything kelpa starts ends with it: when kelpa is ended (TerminateProcess,
// a crash), the last handle to the job closes and cmd.exe and lame go too.
// Where kelpa already runs in a job that does not allow this, it runs as before.
static void join_job_ending_with_kelpa()
{
	const HANDLE job = CreateJobObjectW(nullptr, nullptr);
	if (job == nullptr)
		return;
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
	limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
	if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
	    !AssignProcessToJobObject(job, GetCurrentProcess()))
		CloseHandle(job);
	// Otherwise the handle stays open for as long as kelpa runs.
}

// Ctrl-C and Ctrl-Break reach lame, in the same console, as they would without
// kelpa; kelpa outlives them to end with lame's status. A handler, unlike
// ignoring the events, is not inherited by lame.
static BOOL WINAPI outlive_interrupt(DWORD event)
{
	return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

int run_command(const Command &command)
{
	join_job_ending_with_kelpa();
	SetConsoleCtrlHandler(outlive_interrupt, TRUE);
	// Running the command through cmd.exe is the program's purpose.
	return _wsystem(utf16(command.text).c_str());  // NOLINT(cert-env33-c)
}

}  // namespace platform
