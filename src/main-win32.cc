// kelpa's entry on Windows: it takes the arguments in UTF-16, as they were typed.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "kelpa.h"
#include "win32.h"

// Read by the MinGW-w64 start-up: no expansion of *.wav and the like. Expanded, a pattern
// that matches two files names the second as the output, and lame overwrites it.
extern "C" {
int _dowildcard = 0;
}

// How long a window that Explorer opened for kelpa with nothing to do stays, unless a key closes it first.
constexpr DWORD window_held_ms = 15000;
// How long a failure's message stays where no window can be seen (a console made without one or
// with its window hidden, and Wine's on a terminal): whoever made it may be waiting for kelpa,
// and no key may ever come.
constexpr DWORD unseen_message_held_ms = 60000;
// The width of a console that Explorer opens; a line as wide would leave a blank line after it.
constexpr std::size_t console_width = 79;

// Started by Explorer (a double-click, a drop), kelpa is the only program of the console window
// made for it, which closes as soon as kelpa ends. At a command prompt cmd.exe shares the
// console too; a ripper runs kelpa with a pipe, or in a console of its own whose window it may hide.
enum class Console : char { shared, owned, owned_unseen };

static bool is_console(DWORD handle)
{
	DWORD mode = 0;
	return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
}

static Console which_console()
{
	DWORD processes[2];
	// Messages that go to a pipe or a file, or keys that cannot come, are no reason to wait.
	if (GetConsoleProcessList(processes, 2) != 1 || !is_console(STD_ERROR_HANDLE) || !is_console(STD_INPUT_HANDLE))
		return Console::shared;
	const HWND window = GetConsoleWindow();
	return window != nullptr && IsWindowVisible(window) ? Console::owned : Console::owned_unseen;
}

// Until a key is pressed, or the time is up where there is a limit. A key pressed before is
// enough: the user saw the window.
static void wait_for_a_key(std::optional<DWORD> milliseconds)
{
	const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
	const ULONGLONG end = GetTickCount64() + milliseconds.value_or(0);
	for (ULONGLONG now = GetTickCount64(); !milliseconds || now < end; now = GetTickCount64()) {
		if (WaitForSingleObject(input, milliseconds ? static_cast<DWORD>(end - now) : INFINITE) != WAIT_OBJECT_0)
			return;
		INPUT_RECORD record{};
		DWORD read = 0;
		if (!ReadConsoleInputW(input, &record, 1, &read))
			return;
		if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
			return;
	}
}

static void write_lines(const std::vector<std::string> &lines)
{
	std::for_each(lines.begin(), lines.end(), platform::write_error_line);
}

// Double-clicked, kelpa has nothing to do: it says how it is run and what its options are, the
// question of a user whose options seem ignored.
static void hold_the_window(const char *argv0)
{
	platform::write_error_line("");
	write_lines(wrap_words("kelpa is run by a ripper (foobar2000, Exact Audio Copy) or at a command prompt; "
	                       "README.txt beside it says how. A WAV dropped on it becomes an MP3 beside it.",
	                       console_width));
	platform::write_error_line("");
	write_lines(describe_options(argv0, console_width));
	platform::write_error_line("");
	write_lines(wrap_words("Press a key to close this window (it closes by itself in " +
	                               std::to_string(window_held_ms / 1000) + " seconds).",
	                       console_width));
	wait_for_a_key(window_held_ms);
}

// A refusal or a failure in a window that closes with kelpa would be a flash: the message stays.
static void hold_the_message(int status, Console console)
{
	platform::write_error_line("");
	write_lines(wrap_words("kelpa ended with status " + std::to_string(status) +
	                               ": the message above says why. Press a key to close this window.",
	                       console_width));
	wait_for_a_key(console == Console::owned ? std::nullopt : std::optional<DWORD>(unseen_message_held_ms));
}

int wmain(int argc, wchar_t *argv[])
{
	std::vector<std::string> args;
	std::vector<const char *> pointers;

	args.reserve(static_cast<std::size_t>(argc));
	pointers.reserve(static_cast<std::size_t>(argc) + 1);
	std::transform(argv, argv + argc, std::back_inserter(args), platform::utf8);
	std::transform(args.begin(), args.end(), std::back_inserter(pointers),
	               [](const std::string &arg) { return arg.c_str(); });
	pointers.push_back(nullptr);
	// Asked before lame, which would share the console, runs.
	const Console console = which_console();
	const int status = kelpa(argc, pointers.data());
	if (console == Console::shared)
		return status;
	if (argc < 2)
		hold_the_window(pointers[0]);
	else if (status != 0)
		hold_the_message(status, console);
	return status;
}
