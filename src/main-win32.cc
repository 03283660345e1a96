// kelpa entry for Windows: takes the arguments in UTF-16, as typed.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "kelpa.h"

// Read by the MinGW-w64 start-up: no expansion of *.wav and the like. Expanded, a pattern
// that matches two files names the second as the output, and lame overwrites it.
extern "C" {
int _dowildcard = 0;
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
	return kelpa(argc, pointers.data());
}
