// Fuzzes the choice of file names with any argument vector, read as kelpa reads it
// and as lame does: the input is the arguments, argument 0 first, each ended by a NUL byte.
#include <algorithm>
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

	// lame's reading: the names it places are arguments, never options but "-"; what
	// follows the options holds nothing else but --nogap's own words.
	const LameReading reading = read_lame_arguments(static_cast<int>(argv.size()), argv.data());
	for (const char *name : {reading.input, reading.output})
		if (name != nullptr && index_of(name, argv) < 1)
			std::abort();
	if (reading.encodes && reading.names.empty())
		std::abort();
	for (const std::string &name : reading.names) {
		const bool own = name == "--nogap" || name == "--nogapout";
		if (!own && std::find(args.begin() + 1, args.end(), name) == args.end())
			std::abort();
	}
	return 0;
}
