// Platform layer, Windows: running lame.
// kelpa starts lame, either straight or through cmd.exe, and waits for it. What it starts runs
// inside a job object: a group of processes that Windows ends when kelpa ends.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include <io.h>

#include <windows.h>

#include "chain.h"
#include "platform.h"
#include "win32.h"

namespace platform {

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

// A start that failed for want of what a busy system lacks for a moment: memory, quota, or (under
// Wine, which reports it as an internal error) a new process that died in its loader before
// initialising. None ran any of lame's code, so lame may be started again.
static bool passing(DWORD error)
{
	switch (error) {
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
	case ERROR_NO_SYSTEM_RESOURCES:
	case ERROR_COMMITMENT_LIMIT:
	case ERROR_NOT_ENOUGH_QUOTA:
	case ERROR_INTERNAL_ERROR: return true;
	default: return false;
	}
}
// Five tries over about one and a half seconds, before the last failure is reported as it came.
constexpr unsigned start_attempts = 5;
constexpr DWORD start_pause_ms = 100;

// Starts a program with kelpa's standard handles, and waits for its status.
static Ran run_program(const std::wstring &program, std::wstring line, const std::string &name)
{
	STARTUPINFOW start{};
	start.cb = sizeof start;
	start.dwFlags = STARTF_USESTDHANDLES;
	start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
	start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
	PROCESS_INFORMATION process{};
	for (unsigned attempt = 0; !CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
	                                           nullptr, &start, &process);
	     ++attempt) {
		const DWORD error = GetLastError();
		if (!passing(error) || attempt == start_attempts - 1) {
			Ran failed;
			failed.failed = name;
			failed.error = static_cast<int>(error);
			return failed;
		}
		Sleep(start_pause_ms << attempt);
	}
	CloseHandle(process.hThread);
	WaitForSingleObject(process.hProcess, INFINITE);
	DWORD status = 0;
	GetExitCodeProcess(process.hProcess, &status);
	CloseHandle(process.hProcess);
	Ran ran;
	ran.status = static_cast<int>(status);
	return ran;
}

// cmd.exe as system() finds it: COMSPEC, else the one in the system folder.
static std::wstring command_interpreter()
{
	const std::string comspec = environment_value("COMSPEC");
	if (!comspec.empty())
		return utf16(comspec);
	wchar_t folder[MAX_PATH];
	const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
	return std::wstring(folder, length < MAX_PATH ? length : 0) + L"\\cmd.exe";
}

// cmd.exe stands between kelpa and lame only where the options ask something of it
// (a redirection, %VAR%): plain options start a program that cmd.exe would find
// directly, which also carries any word, a title such as 12" Mix too.
Route route(const Arguments &arguments, const std::string &program)
{
	const std::size_t dot = program.rfind('.');
	const bool executable = dot != std::string::npos && (_stricmp(program.c_str() + dot, ".exe") == 0 ||
	                                                    _stricmp(program.c_str() + dot, ".com") == 0);
	const bool plain_options = arguments.options == nullptr || plain_parameters(*arguments.options);
	return executable && plain_options ? Route::direct : Route::interpreter;
}

// Nothing but the environment carries the chain here.
std::string inherited_chain()
{
	return environment_value(chain_variable);
}

// cmd.exe, or the program on the direct route, is given the whole line.
std::string interpreter_text(const Command &command)
{
	return command.text;
}

Ran run_command(const Command &command)
{
	join_job_ending_with_kelpa();
	SetConsoleCtrlHandler(outlive_interrupt, TRUE);
	if (!command.encoder.chain.empty())
		SetEnvironmentVariableW(utf16(chain_variable).c_str(), utf16(command.encoder.chain).c_str());
	if (command.encoder.route == Route::direct)
		return run_program(utf16(command.encoder.path), utf16(command.text), "lame");
	// /v:off: a ! in a name is a character, even where the registry turns delayed expansion on
	// (DelayedExpansion), which would read !VAR! in it after the quotes. /s: the line is what
	// lies between the first and the last quote, whatever it holds.
	return run_program(command_interpreter(), L"cmd /v:off /s /c \"" + utf16(command.text) + L"\"", "cmd.exe");
}

}  // namespace platform
