// Platform layer: the few things that differ between POSIX and Windows.
#ifndef KELPA_PLATFORM_H
#define KELPA_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// A program path cut as the runtime's path splitter cuts it; the extension is dropped.
struct PathParts {
	std::string directory;  // drive and directory, ending in a separator, or empty
	std::string base;
};

// How a run of the command interpreter ended, as the program's own ending.
struct Ending {
	int status;
	int signal;  // nonzero: end by this signal, as the encoder did
};

// Whether an argument's first character marks it as an option.
bool starts_option(const char *arg);

PathParts split_path(const char *path);

// Looks for a file name in the current directory, then along PATH; empty when absent.
std::string search_path(const std::string &name);

// Opens a text file for reading, or returns null.
std::FILE *open_text(const std::string &path);

// A line read from a text file, in the program's own encoding (UTF-8).
std::string decode_text(std::string line);

// Why file names placed after this parameters text would not be read as
// plain words (an open quote, say), or null.
const char *parameters_fault(std::string_view text);

// Whether two names refer to one file that exists.
bool same_file(const char *a, const char *b);

// Why a file name cannot be protected for the interpreter, or null.
const char *unquotable(std::string_view name);

// Appends a file name so that the interpreter takes it as one plain word.
void append_quoted(std::string &command, std::string_view name);

// The length of a command, and the longest one, in the interpreter's own units.
std::size_t command_length(const std::string &command);
std::size_t command_limit();

// Writes one line to standard error, whole.
void write_error_line(std::string_view line);

// Runs a command through the command interpreter and waits for it.
Ending run_command(const std::string &command);

// UTF-8 from the UTF-16 in which Windows hands over arguments.
std::string utf8(const wchar_t *text);

}  // namespace platform

#endif
