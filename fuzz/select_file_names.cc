// Fuzzes the choice of file names with any argument vector: the input is the
// arguments, argument 0 first, each ended by a NUL byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kelpa.h"

namespace {

// The index of the argument that a chosen name refers to; it must be 1 or more.
int index_of(const char *name, const std::vector<const char *> &argv)
{
	for (std::size_t i = 1; i < argv.size(); i++)
		if (name == argv[i])
			return static_cast<int>(i);
	std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::vector<std::string> args;
	std::string current;
	for (std::size_t i = 0; i < size; i++) {
		if (data[i] == 0)
			args.push_back(std::exchange(current, {}));
		else
			current += static_cast<char>(data[i]);
	}
	args.push_back(current);
	if (args.size() < 2)
		return 0;
	std::vector<const char *> argv;
	for (const std::string &arg : args)
		argv.push_back(arg.c_str());

	const FileNames names = select_file_names(static_cast<int>(argv.size()), argv.data());
	if (names.output != nullptr && names.input == nullptr)
		std::abort();
	for (const char *name : {names.input, names.output})
		if (name != nullptr && (index_of(name, argv) < 1 || platform::starts_option(name)))
			std::abort();
	if (names.output != nullptr && index_of(names.output, argv) <= index_of(names.input, argv))
		std::abort();
	return 0;
}
