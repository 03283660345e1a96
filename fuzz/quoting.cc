// Fuzzes the quoting of file names for /bin/sh: any bytes, quoted and read back
// by an independent word parser, give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelpa.h"

namespace {

// Characters that the shell takes as themselves outside quotes, anywhere in a word.
bool inert(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       std::strchr("_@%+=:,./-", c) != nullptr;
}

// Splits a command into words as the shell would, for what quoting may produce:
// blanks, inert characters, single quotes, and a backslash before a quote.
// Anything else outside quotes would be syntax: the parse fails.
bool parse_words(const std::string &command, std::vector<std::string> &words)
{
	bool in_word = false;
	for (std::size_t i = 0; i < command.size(); i++) {
		const char c = command[i];
		if (c == ' ') {
			in_word = false;
			continue;
		}
		if (!in_word)
			words.emplace_back();
		in_word = true;
		if (c == '\'') {
			const std::size_t end = command.find('\'', i + 1);
			if (end == std::string::npos)
				return false;
			words.back() += command.substr(i + 1, end - i - 1);
			i = end;
		} else if (c == '\\' && i + 1 < command.size() && command[i + 1] == '\'') {
			words.back() += command[++i];
		} else if (inert(c)) {
			words.back() += c;
		} else {
			return false;
		}
	}
	return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string name(reinterpret_cast<const char *>(data), size);
	if (platform::unquotable(name) != nullptr)
		std::abort();
	std::string command = "lame";
	for (int i = 0; i < 2; i++) {
		command += ' ';
		platform::append_quoted(command, name);
	}
	std::vector<std::string> words;
	if (!parse_words(command, words) || words != std::vector<std::string>{"lame", name, name})
		std::abort();
	return 0;
}
