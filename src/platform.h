// Platform layer: the few things that differ between POSIX and Windows.
#ifndef KELPA_PLATFORM_H
#define KELPA_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A program path cut as the runtime's path splitter cuts it; the extension is dropped.
struct PathParts {
	std::string directory;  // drive and directory, ending in a separator, or empty
	std::string base;
};

// Where the search for a options file found it.
struct Found {
	std::string path;  // empty when nowhere
	bool in_current_directory = false;
};

// What follows the program's name on lame's command line.
struct Arguments {
	std::vector<std::string> before;  // words ahead of the options text
	const std::string *options = nullptr;  // the options text, as written; none at all for a call
	                                       // that hands lame the caller's own arguments
	std::vector<std::string> after;  // words after it: the file names
};

// How a command reaches lame: through the command interpreter, or, on Windows for
// words that cmd.exe cannot carry, straight to the program.
enum class Route : char { interpreter, direct };

// The lame that a command runs, and how.
struct Encoder {
	std::string path;  // named in the command; empty: the bare word "lame", which the interpreter looks up
	std::string found;  // the lame that the search chose; empty where it found nothing to run
	bool only_kelpa = false;  // the search found kelpas and nothing else
	// Reached again within a call, and only kelpas and the files of the chain found: the file that
	// brought kelpa back, which the kelpa before it ran as lame.
	std::string brought_back;
	// Why no lame can run, where the search met a candidate it could not examine or run:
	// the file, and the system's error.
	std::string failed;
	int error = 0;
	// For the encoder to inherit: the kelpas passed over so far, this one included, and on
	// POSIX the file that runs as lame, so that a kelpa there knows itself without /proc.
	std::string chain;
	Route route = Route::interpreter;
};

// The encoder's command: the program, its arguments, and the whole line as the
// command interpreter reads it, the words protected.
struct Command {
	const Encoder &encoder;
	const Arguments &arguments;
	std::string text;
};

// Whether an argument's first character marks it as an option.
bool starts_option(const char *arg);

// A program's file name from its path, as the system compares file names: on
// Windows in lower case and without ".exe".
std::string program_name(const char *path);

PathParts split_path(const char *path);

// The characters that end a folder as lame itself reads a path, the first the one it puts after
// a folder it names: "/"; on Windows "\\", and the ":" of a drive ("/" is none there to lame).
extern const char lame_separators[];

// Looks for a file name in the current directory, then along PATH.
Found search_path(const std::string &name);

// Whether the current directory is the one kelpa's own file lies in; the program is argument 0.
bool current_is_own_directory(const char *program);

// Opens a text file for reading without waiting on it: null unless it is a
// regular file (a pipe or a device could block or feed anything).
std::FILE *open_regular(const std::string &path);

// What an options file may be trusted with.
struct Trust {
	// Why it is refused: who besides the user (and the system's own accounts) may change it, and
	// what to do about it; empty when no one may.
	std::string fault;
	// Why it may hold only plain options (a drive that keeps no owners): empty when not so.
	std::string plain_only;
};

// Who may change the options file at path. For a file trusted with commands, its owner and the
// folders on the way to it count too; otherwise only who else may write to it. Nothing when it
// cannot be told.
std::optional<Trust> options_trust(std::FILE *file, const std::string &path, bool commands);

// A line read from a text file, in the program's own encoding (UTF-8).
std::string decode_text(std::string line);

// Where an options text leaves the file names that follow it, when not as arguments of a
// command (after an operator, inside a quote left open, say); empty when it does.
std::string parameters_fault(std::string_view text);

// Whether an options text is plain: words that the command interpreter takes
// as they stand, with nothing it could expand or execute.
bool plain_parameters(std::string_view text);

// The words lame gets from a command whose options text is plain, as its runtime hands them to
// it: the words before, the options' words, the names. Nothing when the options are not plain.
std::optional<std::vector<std::string>> lame_words(const Arguments &arguments);

// Whether two names refer to one file that exists.
bool same_file(const char *a, const char *b);

// Why a file name cannot be protected for the interpreter, or null.
const char *unquotable(std::string_view name);

// Appends a file name so that the interpreter (or, on the direct route, the
// program's own reading of its command line) takes it as one plain word.
void append_quoted(std::string &command, std::string_view name, Route route = Route::interpreter);

// Appends the caller's words that a command hands on (after: the file names; otherwise those
// ahead of the options), each a word of its own, whatever the options text. Through the
// interpreter they reach it as data that it reads only after the line: POSIX sh's positional
// parameters ("$@"), variables of cmd.exe's environment read with delayed expansion.
void append_words(std::string &command, const Arguments &arguments, bool after, Route route);

// The length of a command, and the longest one, in the interpreter's own units.
std::size_t command_length(const std::string &command);
std::size_t command_limit();

// Writes one line to standard error, whole; a standard error that cannot take it
// (a full disk, a pipe nobody reads) never stops the run.
void write_error_line(std::string_view line);

// The search for lame (search.cc) rests on these facts, which each platform gives.

// The chain that this kelpa inherited: the value of chain_variable (chain.h), or, where a program
// on the way emptied the environment, what the kelpa before handed on by other means (on POSIX a
// descriptor that exec keeps); empty when none.
std::string inherited_chain();

// What the system says of a file that the search looks at.
enum class Access : char {
	runnable,  // there, and the interpreter would run it
	absent,    // not there, or nothing the interpreter runs: its search goes on
	denied,    // there, but not to be run or examined: the interpreter's search goes on
	fault,     // the system failed to say (a disk error, no memory)
};

// How the system's error code counts for the search.
Access after_failure(int error);

// The system's own words for an error code.
std::string reason(int error);

struct Probe {
	Access access = Access::absent;
	std::string id;  // which file it is (device and inode, volume and index), where runnable
	unsigned long long size = 0;
	int error = 0;  // the system's error, where not runnable
};

// Whether the interpreter would run the file, and which file it is.
Probe probe(const std::string &path);

// The files that the interpreter would try for the bare word "lame", in its order.
std::vector<std::string> lame_candidates();
// Those that "lame" names in one directory (on Windows with each extension of PATHEXT).
std::vector<std::string> lame_in(const std::string &directory);

// kelpa's own file, and the first fault met in looking for it.
struct OwnFile {
	std::string path;  // to read it by; empty when unknown
	std::string id;
	unsigned long long size = 0;
	std::string directory;  // links followed, ending in a separator; empty when unknown
	std::string failed;
	int error = 0;
};

// The program is argument 0; ran is the file that the kelpa before this one ran as lame.
OwnFile own_file(const char *program, const std::string &ran);

// Whether a file holds kelpa's own bytes; both are of one size.
struct Comparison {
	bool same = false;
	std::string failed;  // the file that could not be read, and the system's error
	int error = 0;
};
Comparison compare_bytes(const std::string &own, const std::string &candidate);

// The route that a command running this program takes.
Route route(const Arguments &arguments, const std::string &program);

// What of a command counts against the system's limit: on POSIX its longest argument of exec, the
// script or a name; on Windows the whole line.
std::string interpreter_text(const Command &command);

// How a command ran: its status, or the program that could not start and the system's error.
struct Ran {
	int status = 0;
	std::string failed;
	int error = 0;
};

// Runs the encoder's command, handing on the chain of kelpas. On POSIX kelpa
// becomes the encoder (or the shell, for shell syntax) and this returns only when
// that could not start. On Windows it runs the command through cmd.exe, or lame
// directly, and waits for it.
Ran run_command(const Command &command);

// An environment variable's value in the program's own encoding (UTF-8); empty when unset.
std::string environment_value(const char *name);

// Takes a variable out of the environment that the encoder inherits.
void unset_environment(const char *name);

}  // namespace platform

#endif
