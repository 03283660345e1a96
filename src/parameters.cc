// kelpa: the parameters file, named after the program, whose first line holds lame's options.
#include <array>
#include <cstring>

#include "kelpa.h"

const char default_parameters[] = "--alt-preset standard";

// Windows editors start UTF-8 files with a byte-order mark; it is not an option.
static const char byte_order_mark[] = "\xEF\xBB\xBF";

std::string first_line_parameters(std::FILE *file)
{
	constexpr std::size_t mark = sizeof byte_order_mark - 1;
	std::array<char, max_parameters_length + mark + 1> line{};

	if (std::fgets(line.data(), static_cast<int>(line.size()), file) == nullptr)
		return {};
	std::string text(line.data());
	if (text.compare(0, mark, byte_order_mark) == 0)
		text.erase(0, mark);
	if (text.size() > max_parameters_length)
		text.resize(max_parameters_length);
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	return text;
}

// The program's own name with ".cfg" for its extension, beside it or, for a
// bare name, in the current directory and then along PATH.
static platform::Found parameters_file(const char *argv0)
{
	const platform::PathParts parts = platform::split_path(argv0);
	const std::string name = parts.base + ".cfg";

	if (!parts.directory.empty())
		return {parts.directory + name, false};
	return platform::search_path(name);
}

Parameters read_encoder_parameters(const char *argv0)
{
	Parameters parameters;
	const platform::Found found = parameters_file(argv0);

	if (!found.path.empty()) {
		if (std::FILE *file = platform::open_regular(found.path)) {
			parameters.path = found.path;
			parameters.in_current_directory = found.in_current_directory;
			parameters.others_may_write = platform::others_may_write(file);
			parameters.text = platform::decode_text(first_line_parameters(file));
			(void)std::fclose(file);  // read only: nothing is lost
		}
	}
	if (parameters.text.empty())
		parameters.text = default_parameters;
	return parameters;
}
