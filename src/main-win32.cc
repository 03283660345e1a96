// kelpa entry for Windows: takes the arguments in UTF-16, as typed.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>

#include "kelpa.h"

// Read by the MinGW-w64 start-up: no expansion of *.wav and the like. Expanded, a pattern
// that matches two files names the second as the output, and lame overwrites it.
extern "C" {
int _dowildcard = 0;
}

// How long a window that Explorer opened for kelpa stays, unless a key closes it first.
constexpr DWORD window_held_ms = 15000;

// Double-clicked in Explorer, kelpa is the only program of the console window made for it,
// which closes as soon as kelpa ends. At a command prompt cmd.exe shares the console too; a
// ripper runs kelpa with arguments, or with no console at all.
static bool alone_in_console()
{
	DWORD processes[2];
	return GetConsoleProcessList(processes, 2) == 1;
}

// Until a key is pressed or the time is up. A key pressed before is enough: the user saw the window.
static void wait_for_a_key(DWORD milliseconds)
{
	const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
	DWORD mode = 0;
	if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode)) {
		Sleep(milliseconds);
		return;
	}
	const ULONGLONG end = GetTickCount64() + milliseconds;
	for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
		if (WaitForSingleObject(input, static_cast<DWORD>(end - now)) != WAIT_OBJECT_0)
			return;
		INPUT_RECORD record{};
		DWORD read = 0;
		if (!ReadConsoleInputW(input, &record, 1, &read))
			return;
		if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
			return;
	}
}

static void hold_the_window()
{
	platform::write_error_line("");
	platform::write_error_line("kelpa is run by a ripper (foobar2000, Exact Audio Copy) or at a command prompt;");
	platform::write_error_line("README.txt beside it says how. A WAV dropped on it is encoded to an MP3 beside it.");
	platform::write_error_line("Press a key to close this window (it closes by itself in " +
	                           std::to_string(window_held_ms / 1000) + " seconds).");
	wait_for_a_key(window_held_ms);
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
	const bool double_clicked = argc < 2 && alone_in_console();
	const int status = kelpa(argc, pointers.data());
	if (double_clicked)
		hold_the_window();
	return status;
}
