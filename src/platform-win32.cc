// Platform layer for Windows: the runtime's wide path functions, names quoted for cmd.exe.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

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

static bool exists(const std::wstring &path)
{
	return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The directories of PATH, as written but for the quotes that may surround one.
static std::vector<std::wstring> path_directories()
{
	std::vector<std::wstring> directories;
	const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
	std::wstring path(size, L'\0');
	if (size == 0 || GetEnvironmentVariableW(L"PATH", path.data(), size) != size - 1)
		return directories;
	path.pop_back();
	for (std::size_t start = 0; start <= path.size();) {
		const std::size_t end = std::min(path.find(L';', start), path.size());
		std::wstring directory = path.substr(start, end - start);
		// A directory may be quoted, as "C:\Program Files\x".
		directory.erase(std::remove(directory.begin(), directory.end(), L'"'), directory.end());
		if (!directory.empty()) {
			if (directory.back() != L'\\' && directory.back() != L'/')
				directory += L'\\';
			directories.push_back(directory);
		}
		start = end + 1;
	}
	return directories;
}

// Looks where the runtime's _searchenv looks, but honours cmd.exe's own switch
// for the current directory: when NoDefaultCurrentDirectoryInExePath is set,
// cmd.exe takes no program from there, and kelpa takes no kelpa.cfg.
Found search_path(const std::string &name)
{
	const std::wstring wide = utf16(name);

	if (NeedCurrentDirectoryForExePathW(wide.c_str()) && exists(wide))
		return {name, true};
	const std::vector<std::wstring> directories = path_directories();
	const auto found = std::find_if(directories.begin(), directories.end(),
	                                [&wide](const std::wstring &directory) { return exists(directory + wide); });
	if (found == directories.end())
		return {};
	return {utf8((*found + wide).c_str()), false};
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

static bool identify(const std::wstring &name, BY_HANDLE_FILE_INFORMATION &info)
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

// As the runtime reads a program's command line: backslashes are plain but
// before a quote, where they and the quote are escaped.
static void append_argument(std::string &command, std::string_view name)
{
	command += '"';
	std::size_t backslashes = 0;
	for (const char c : name) {
		if (c == '\\') {
			backslashes++;
		} else {
			command.append(c == '"' ? backslashes + 1 : 0, '\\');
			backslashes = 0;
		}
		command += c;
	}
	command.append(backslashes, '\\');
	command += '"';
}

// cmd expands %NAME% even inside quotes. "%%cd:~,%" reads as a lone "%"
// followed by an empty substring of CD, which is always defined, so the "%"
// can never pair with another one to name a variable.
void append_quoted(std::string &command, std::string_view name, Route route)
{
	if (plain(name)) {
		command += name;
		return;
	}
	if (route == Route::direct) {
		append_argument(command, name);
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
	// A line that starts with a quote is given two more (see run_command).
	return utf16(command).size() + (command.empty() || command[0] != '"' ? 0 : 2);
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

// The environment variable in which each kelpa hands its encoder the kelpas
// before it, as "volume:index" words.
static const wchar_t chain_variable[] = L"KELPA_CHAIN";

static std::string identity(const std::wstring &path)
{
	BY_HANDLE_FILE_INFORMATION info{};
	if (!identify(path, info))
		return {};
	const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) |
	                                 info.nFileIndexLow;
	return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

static bool in_chain(const std::string &chain, const std::string &file)
{
	return !file.empty() && (" " + chain + " ").find(" " + file + " ") != std::string::npos;
}

static std::wstring environment(const wchar_t *name)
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

// From the runtime's copy of the environment, which its _wsystem may hand on, and Windows' own.
void unset_environment(const char *name)
{
	(void)_wputenv_s(utf16(name).c_str(), L"");
}

static std::wstring own_path()
{
	std::wstring path(MAX_PATH, L'\0');
	for (;;) {
		const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
		if (length == 0)
			return {};
		if (length < path.size())
			return path.substr(0, length);
		path.resize(path.size() * 2);
	}
}

static bool file_size(const std::wstring &path, unsigned long long &size)
{
	WIN32_FILE_ATTRIBUTE_DATA data{};
	if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
		return false;
	size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32U) | data.nFileSizeLow;
	return true;
}

// Whether two files of one size hold the same bytes.
static bool same_contents(const std::wstring &a, const std::wstring &b)
{
	const auto open_to_read = [](const std::wstring &path) {
		return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	};
	const HANDLE first = open_to_read(a), second = open_to_read(b);
	bool same = first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE;
	std::vector<char> one(1 << 16), other(one.size());
	while (same) {
		DWORD got = 0, got_too = 0;
		same = ReadFile(first, one.data(), static_cast<DWORD>(one.size()), &got, nullptr) &&
		       ReadFile(second, other.data(), static_cast<DWORD>(other.size()), &got_too, nullptr) &&
		       got == got_too && std::memcmp(one.data(), other.data(), got) == 0;
		if (got == 0)
			break;
	}
	for (const HANDLE file : {first, second})
		if (file != INVALID_HANDLE_VALUE)
			CloseHandle(file);
	return same;
}

// Where cmd.exe looks for a program: the current directory unless
// NoDefaultCurrentDirectoryInExePath is set, then PATH.
static std::vector<std::wstring> search_directories()
{
	std::vector<std::wstring> directories;
	if (NeedCurrentDirectoryForExePathW(L"lame")) {
		const DWORD size = GetCurrentDirectoryW(0, nullptr);
		std::wstring current(size, L'\0');
		if (size != 0 && GetCurrentDirectoryW(size, current.data()) == size - 1) {
			current.pop_back();
			directories.push_back(current.back() == L'\\' ? current : current + L'\\');
		}
	}
	const std::vector<std::wstring> path = path_directories();
	directories.insert(directories.end(), path.begin(), path.end());
	return directories;
}

// "lame" in each directory, with each extension of PATHEXT in the order cmd.exe tries them.
static std::vector<std::wstring> lame_candidates(const std::vector<std::wstring> &directories)
{
	std::wstring extensions = environment(L"PATHEXT");
	if (extensions.empty())
		extensions = L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
	std::vector<std::wstring> candidates;
	for (const std::wstring &directory : directories) {
		for (std::size_t start = 0; start <= extensions.size();) {
			const std::size_t end = std::min(extensions.find(L';', start), extensions.size());
			if (end > start)
				candidates.push_back(directory + L"lame" + extensions.substr(start, end - start));
			start = end + 1;
		}
	}
	return candidates;
}

// cmd.exe stands between kelpa and lame only where the options ask something of it
// (a redirection, %VAR%): plain options start a program that cmd.exe would find
// directly, which also carries any word, a title such as 12" Mix too.
static Route route(const Arguments &arguments, const std::wstring &program)
{
	const std::size_t dot = program.rfind(L'.');
	const bool executable = dot != std::wstring::npos && (_wcsicmp(program.c_str() + dot, L".exe") == 0 ||
	                                                     _wcsicmp(program.c_str() + dot, L".com") == 0);
	const bool plain_options = arguments.options == nullptr || plain_parameters(*arguments.options);
	return executable && plain_options ? Route::direct : Route::interpreter;
}

// Windows names kelpa's own file whatever argument 0 says.
Encoder find_encoder(const Arguments &arguments, const char *)
{
	Encoder encoder;
	encoder.chain = utf8(environment(chain_variable).c_str());
	const std::wstring own = own_path();
	const std::string self = identity(own);
	if (!self.empty())
		encoder.chain += (encoder.chain.empty() ? "" : " ") + self;
	unsigned long long own_size = 0;
	const bool known = !self.empty() && file_size(own, own_size);
	std::vector<std::wstring> candidates = lame_candidates(search_directories());
	const std::size_t searched = candidates.size();
	// Where cmd.exe finds no lame but kelpa: the folder of kelpa.exe, where it would not look.
	const std::size_t slash = own.find_last_of(L"\\/");
	if (slash != std::wstring::npos) {
		const std::vector<std::wstring> beside = lame_candidates({own.substr(0, slash + 1)});
		candidates.insert(candidates.end(), beside.begin(), beside.end());
	}
	bool passed_over = false;
	for (std::size_t i = 0; i < candidates.size(); i++) {
		const std::wstring &candidate = candidates[i];
		const DWORD attributes = GetFileAttributesW(candidate.c_str());
		if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
			continue;
		// A copy of kelpa, under whatever name, is kelpa too.
		unsigned long long size = 0;
		const bool copy = known && file_size(candidate, size) && size == own_size && same_contents(own, candidate);
		if (!in_chain(encoder.chain, identity(candidate)) && !copy) {
			encoder.route = route(arguments, candidate);
			// cmd.exe would find a kelpa first, or nothing: the real lame is named.
			if (passed_over || i >= searched || encoder.route == Route::direct)
				encoder.path = utf8(candidate.c_str());
			return encoder;
		}
		passed_over = true;
	}
	encoder.only_kelpa = passed_over;
	return encoder;
}

// Starts lame itself, with kelpa's standard handles, and waits for its status.
static int run_program(const Command &command)
{
	std::wstring line = utf16(command.text);
	STARTUPINFOW start{};
	start.cb = sizeof start;
	start.dwFlags = STARTF_USESTDHANDLES;
	start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
	start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	PROCESS_INFORMATION process{};
	if (!CreateProcessW(utf16(command.encoder.path).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
	                    nullptr, &start, &process)) {
		write_error_line("kelpa: lame: cannot be started (error " + std::to_string(GetLastError()) + ")");
		return 126;
	}
	CloseHandle(process.hThread);
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD status = 0;
	GetExitCodeProcess(process.hProcess, &status);
	CloseHandle(process.hProcess);
	return static_cast<int>(status);
}

int run_command(const Command &command)
{
	join_job_ending_with_kelpa();
	SetConsoleCtrlHandler(outlive_interrupt, TRUE);
	if (!command.encoder.chain.empty())
		SetEnvironmentVariableW(chain_variable, utf16(command.encoder.chain).c_str());
	if (command.encoder.route == Route::direct)
		return run_program(command);
	// "cmd /c" drops the first and the last quote of a line that starts with
	// one: a quoted program path is given a pair of them to drop.
	const std::string line = command.text[0] == '"' ? '"' + command.text + '"' : command.text;
	// Running the command through cmd.exe is the program's purpose.
	return _wsystem(utf16(line).c_str());  // NOLINT(cert-env33-c)
}

}  // namespace platform
