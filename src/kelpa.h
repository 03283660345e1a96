// kelpa: the operations of the front end, shared by its parts and its tests.
#ifndef KELPA_H
#define KELPA_H

#include <string>
#include <string_view>

#include "platform.h"

// References into the argument vector; null when absent.
struct FileNames {
	const char *input = nullptr;
	const char *output = nullptr;
};

// The encoder options, and what is known of the file they came from.
struct Parameters {
	std::string text;
	std::string path;  // the file read, if any; empty for the built-in default
	// Wherever the caller happens to stand: a folder from anyone.
	bool in_current_directory = false;
	bool others_may_write = false;
};

extern const char default_parameters[];
constexpr std::size_t max_parameters_length = 1022;

// Exit status of kelpa's own refusals.
constexpr int refused = 2;

void print_usage();

// Writes "kelpa: context: reason" to standard error.
void complain(std::string_view context, std::string_view reason);

FileNames select_file_names(int argc, const char *const argv[]);
Parameters read_encoder_parameters(const char *argv0);

// Parameters text cut and trimmed from the first line of a parameters file.
std::string first_line_parameters(std::FILE *file);

// The command line for lame, the names protected for the interpreter.
std::string encoder_command(const std::string &parameters, const char *input,
                            const char *output);

// Returns only when nothing ran or the encoder could not start (POSIX), or
// with the encoder's status once it has ended (Windows).
int run_encoder(const Parameters &parameters, const char *input, const char *output);

// The whole run, from the argument vector to the exit status.
int kelpa(int argc, const char *const argv[]);

#endif
