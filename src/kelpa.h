// kelpa: the operations of the front end, shared by its source files and its tests.
#ifndef KELPA_H
#define KELPA_H

#include <string>
#include <string_view>
#include <vector>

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
	std::string looked_for;  // the file the options are looked for in, there or not; empty: nowhere
	// Wherever the caller happens to stand: a folder from anyone.
	bool in_current_directory = false;
	platform::Trust trust;  // who else may change the file, and what it may hold therefore
	bool defaulted = false;  // no file, or an empty first line: the text is the default
	bool holds_nul = false;  // UTF-16 without its byte-order mark, say: lame would get it cut short
};

extern const char default_parameters[];
// The options file that a lame- name without its own shares with the kelpa beside it.
extern const char shared_options_file[];
constexpr std::size_t max_parameters_length = 1022;

// Exit status of kelpa's own refusals.
constexpr int refused = 2;
// Exit statuses when there is no lame to run, as the shell has them.
constexpr int not_found = 127;
constexpr int not_runnable = 126;

// One run of lame: what it is given, and what kelpa checks before it runs.
struct Call {
	const char *program = nullptr;  // argument 0: how the caller started kelpa
	platform::Arguments arguments;
	const Parameters *parameters = nullptr;  // where the options text came from, if there is one
	bool echo = true;  // whether the echo line shows what kelpa changed
	const char *input = nullptr;  // the files that must not be one and the same
	const char *output = nullptr;
};

// What kelpa, standing in for lame, does with one of lame's options.
enum class LameRole : char {
	replaced,  // how to encode: dropped, lame.cfg decides
	kept,      // what the input is, what the track is, where the output goes, what lame shows
	answers,   // lame answers without encoding: the whole call goes to lame as given
};

// What lame takes as an option's value: the rest of a short option's word, else the next
// argument; a number only where one starts it, else lame warns and reads that argument as
// what it is.
enum class LameValue : char {
	none,
	any,
	whole,           // a whole number, as strtol reads one
	number,          // a number, as strtod reads one
	optional_whole,  // a whole number where one follows, and no warning where none does
};

struct LameOption {
	const char *name;  // with its dash or dashes
	LameValue value;
	LameRole role;
};

const std::vector<LameOption> &lame_options();

// A command line read as lame reads it.
struct LameReading {
	// false: lame answers without encoding (--version, --decode, no input) or refuses the call
	// (an option it does not know, a name past the output)
	bool encodes = false;
	// lame decodes the input into a WAV (--decode, and nothing else that answers or refuses)
	bool decodes = false;
	bool silent = false;   // the caller's last word on lame's display is --quiet or --silent
	std::vector<std::string> kept;  // the caller's options that stay, each value a word of its own
	const char *input = nullptr;  // as lame names them; the output may be --nogapout's value
	const char *output = nullptr;
	std::vector<std::string> names;  // what follows the options: the file names, or the gapless set
};

void print_usage();

// Whether kelpa, by the name it was started under, reads its arguments as lame does.
bool reads_as_lame(const char *argv0);

FileNames select_file_names(int argc, const char *const argv[]);
LameReading read_lame_arguments(int argc, const char *const argv[]);
// The words of lame's LAMEOPT environment variable, split as lame splits them.
std::vector<std::string> lameopt_words(std::string_view value);
Parameters read_encoder_parameters(const char *argv0);
// Why kelpa refuses to run lame with these options, or nothing.
std::string parameters_refusal(const Parameters &parameters);
// What kelpa would do for options, for a user who has nothing else to read: the file, its line
// as read, or the default and why, and where to change it; lines of at most width characters
// where the words allow.
std::vector<std::string> describe_options(const char *argv0, std::size_t width);
// Text cut into lines of at most width characters at blanks; a longer word stands alone.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);

// Parameters text cut and trimmed from the first line of a options file.
std::string first_line_parameters(std::FILE *file);

// What follows "lame" on its command line, as the echo line shows it: the options
// text as written, every word protected for the interpreter.
std::string arguments_text(const platform::Arguments &arguments, platform::Route route);
// The command that runs lame, starting with the encoder: on the interpreter's route, a script
// that names the file names, which the interpreter is given apart from it.
std::string encoder_command(const platform::Encoder &encoder, const platform::Arguments &arguments);

// Finds lame as the command interpreter would, passing over kelpa itself and the
// kelpas whose commands started it, so that a kelpa installed as lame never runs
// itself in a loop; where the interpreter would find none, the lame beside kelpa's
// own file. The program is argument 0, which tells kelpa's own file where the
// system does not. On Windows, plain options take the direct route where they can.
platform::Encoder find_encoder(const platform::Arguments &arguments, const char *program);

// Whether this kelpa was reached again within a call that another kelpa began (it inherited a
// chain), through whatever stood between: that one chose the options already.
bool run_by_kelpa();

// Refuses, saying why, to let lame write over its input or over a file that holds audio: the
// files that lame will really read and write, the output it names itself included.
bool refuse_overwrite(const Call &call);

// Return only when nothing ran or the encoder could not start (POSIX), or with
// the encoder's status once it has ended (Windows).
int run_call(const Call &call);
int run_encoder(const Parameters &parameters, const char *input, const char *output, const char *program);

// The whole run, from the argument vector to the exit status.
int kelpa(int argc, const char *const argv[]);

#endif
