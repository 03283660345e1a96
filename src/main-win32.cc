// kelpa entry for Windows: takes the arguments in UTF-16, with wildcards expanded.
#include <string>
#include <vector>

#include "kelpa.h"

// Read by the MinGW-w64 start-up: expand *.wav and the like, as a shell would.
extern "C" {
int _dowildcard = -1;
}

int wmain(int argc, wchar_t *argv[])
{
	std::vector<std::string> args;
	std::vector<const char *> pointers;

	for (int i = 0; i < argc; i++)
		args.push_back(platform::utf8(argv[i]));
	for (const std::string &arg : args)
		pointers.push_back(arg.c_str());
	pointers.push_back(nullptr);
	return kelpa(argc, pointers.data()).status;
}
