/* The least a front end can be on Windows: a program that only starts lame.exe and waits for it. */
#include <windows.h>

int main(void)
{
	wchar_t line[] = L"lame.exe --alt-preset standard in.wav out.mp3";
	STARTUPINFOW start = {sizeof start};
	PROCESS_INFORMATION process;
	DWORD status = 127;

	if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &start, &process))
		return 127;
	WaitForSingleObject(process.hProcess, INFINITE);
	GetExitCodeProcess(process.hProcess, &status);
	return (int)status;
}
