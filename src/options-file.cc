// kelpa: the options file, named after the program, whose first line holds lame's options.
#include <cstring>
#include <string>
#include <vector>

#include "kelpa.h"

const char default_parameters[] = "--alt-preset standard";
const char shared_options_file[] = "kelpa.cfg";

// Windows editors start UTF-8 files with a byte-order mark; it is not an option.
static const char byte_order_mark[] = "\xEF\xBB\xBF";

static void append_utf8(std::string &text, char32_t c)
{
	if (c < 0x80) {
		text += static_cast<char>(c);
	} else if (c < 0x800) {
		text += static_cast<char>(0xC0 | (c >> 6));
		text += static_cast<char>(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		text += static_cast<char>(0xE0 | (c >> 12));
		text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		text += static_cast<char>(0x80 | (c & 0x3F));
	} else {
		text += static_cast<char>(0xF0 | (c >> 18));
		text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
		text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		text += static_cast<char>(0x80 | (c & 0x3F));
	}
}

// One UTF-16 code unit, or nothing at the end of the file.
static bool read_unit(std::FILE *file, bool big_endian, char32_t &unit)
{
	const int first = std::getc(file);
	const int second = first == EOF ? EOF : std::getc(file);
	if (second == EOF)
		return false;
	const auto high = static_cast<char32_t>(big_endian ? first : second);
	const auto low = static_cast<char32_t>(big_endian ? second : first);
	unit = high << 8U | low;
	return true;
}

// Notepad's "Unicode" and Windows PowerShell's redirection (echo -V 0 > kelpa.cfg) save
// UTF-16 after a byte-order mark: its first line in UTF-8, cut on a character.
static std::string utf16_first_line(std::FILE *file, bool big_endian)
{
	std::string text;
	char32_t unit = 0;
	bool pending = read_unit(file, big_endian, unit);
	while (pending && unit != U'\n') {
		char32_t c = unit;
		pending = read_unit(file, big_endian, unit);
		if (c >= 0xD800 && c < 0xDC00 && pending && unit >= 0xDC00 && unit < 0xE000) {
			c = 0x10000 + ((c - 0xD800) << 10U) + (unit - 0xDC00);
			pending = read_unit(file, big_endian, unit);
		} else if (c >= 0xD800 && c < 0xE000) {
			c = 0xFFFD;  // half of a pair: the replacement character
		}
		std::string character;
		append_utf8(character, c);
		if (text.size() + character.size() > max_parameters_length)
			break;
		text += character;
	}
	return text;
}

// The first line's bytes, the line feed included, NUL bytes too; at most limit bytes.
static std::string first_line_bytes(std::FILE *file, std::string line, std::size_t limit)
{
	while (line.size() < limit && (line.empty() || line.back() != '\n')) {
		const int c = std::getc(file);
		if (c == EOF)
			break;
		line += static_cast<char>(c);
	}
	return line;
}

std::string first_line_parameters(std::FILE *file)
{
	constexpr std::size_t mark = sizeof byte_order_mark - 1;
	const int first = std::getc(file);
	const int second = first == 0xFF || first == 0xFE ? std::getc(file) : EOF;
	std::string text;

	if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
		text = utf16_first_line(file, first == 0xFE);
	} else {
		for (const int c : {first, second})
			if (c != EOF)
				text += static_cast<char>(c);
		text = first_line_bytes(file, text, max_parameters_length + mark);
		if (text.compare(0, mark, byte_order_mark) == 0)
			text.erase(0, mark);
	}
	if (text.size() > max_parameters_length)
		text.resize(max_parameters_length);
	while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
		text.pop_back();
	return text;
}

// A file name beside the program or, for a bare name, in the current directory and then along PATH.
static platform::Found find_beside(const platform::PathParts &program, const std::string &name)
{
	if (!program.directory.empty())
		return {program.directory + name, false};
	return platform::search_path(name);
}

// The options file: the program's own name with ".cfg" for its extension. A lame- name without
// a file of its own shares kelpa's, so that one file sets the options of every program installed
// beside kelpa; a copy that the user gives its own file keeps it.
static platform::Found options_file(const char *argv0, std::FILE *&file)
{
	const platform::PathParts parts = platform::split_path(argv0);
	platform::Found found = find_beside(parts, parts.base + ".cfg");

	file = found.path.empty() ? nullptr : platform::open_regular(found.path);
	if (file == nullptr && platform::program_name(argv0).rfind("lame-", 0) == 0) {
		found = find_beside(parts, shared_options_file);
		file = found.path.empty() ? nullptr : platform::open_regular(found.path);
	}
	return found;
}

Parameters read_encoder_parameters(const char *argv0)
{
	Parameters parameters;
	std::FILE *file = nullptr;
	const platform::Found found = options_file(argv0, file);

	parameters.looked_for = found.path;
	if (file != nullptr) {
		// Where kelpa lies, its own file: a command prompt opened in kelpa's folder, say.
		const bool in_current_directory = found.in_current_directory && !platform::current_is_own_directory(argv0);
		const std::string line = first_line_parameters(file);
		const std::string text = platform::decode_text(line);
		// Only a line that the interpreter may run commands from is held to the rule for commands.
		const bool commands = !in_current_directory && !platform::plain_parameters(text);
		// Who may write it cannot be told: as a file that will not open.
		const std::optional<platform::Trust> trust =
			platform::options_trust(file, found.path, commands);
		if (trust) {
			parameters.path = found.path;
			parameters.in_current_directory = in_current_directory;
			parameters.trust = *trust;
			parameters.holds_nul = line.find('\0') != std::string::npos;
			parameters.text = text;
		}
		(void)std::fclose(file);  // read only: nothing is lost
	}
	parameters.defaulted = parameters.text.empty();
	if (parameters.defaulted)
		parameters.text = default_parameters;
	return parameters;
}

std::vector<std::string> wrap_words(std::string_view text, std::size_t width)
{
	std::vector<std::string> lines;
	std::string line;
	while (!text.empty()) {
		const std::size_t blank = text.find(' ');
		const std::string_view word = text.substr(0, blank);
		text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
		if (!line.empty() && line.size() + 1 + word.size() > width) {
			lines.push_back(line);
			line.clear();
		}
		if (!line.empty())
			line += ' ';
		line += word;
	}
	if (!line.empty())
		lines.push_back(line);
	return lines;
}

struct Paragraph {
	std::string text;
	bool wrapped = true;  // the options line stands as read: cut, it would look like two
};

// What the options are and where they come from.
static std::vector<Paragraph> options_story(const Parameters &parameters)
{
	const std::string where = parameters.looked_for.empty()
	                                  ? std::string(shared_options_file) + " in the current folder or along PATH"
	                                  : parameters.looked_for;
	if (parameters.path.empty())
		return {{"No options file (" + where + "): lame gets the default, " + default_parameters +
		         ". To choose others, write them on the first line of that file."}};
	const std::string why = parameters_refusal(parameters);
	if (!why.empty())
		return {{"kelpa would refuse its options file, " + parameters.path + ", and encode nothing: " + why + "."}};
	if (parameters.defaulted)
		return {{"The first line of " + parameters.path + " is empty: lame gets the default, " +
		         default_parameters + ". To choose others, write them on that line."}};
	return {{"kelpa's options, the first line of " + parameters.path + ":"},
	        {"  " + parameters.text, false},
	        {"To change them, edit that line."}};
}

std::vector<std::string> describe_options(const char *argv0, std::size_t width)
{
	std::vector<std::string> lines;
	for (const Paragraph &paragraph : options_story(read_encoder_parameters(argv0))) {
		if (!paragraph.wrapped) {
			lines.push_back(paragraph.text);
			continue;
		}
		const std::vector<std::string> wrapped = wrap_words(paragraph.text, width);
		lines.insert(lines.end(), wrapped.begin(), wrapped.end());
	}
	return lines;
}
