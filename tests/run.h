// Runs a program in a scratch directory with an exact argument vector and environment.
#ifndef KELPA_TESTS_RUN_H
#define KELPA_TESTS_RUN_H

#include <optional>

#include <sys/types.h>

#include "built.h"
#include "support.h"

struct Launch {
	fs::path program;
	std::vector<std::string> argv;  // argument 0 included
	std::vector<std::string> env;   // NAME=value, nothing inherited
	fs::path cwd;
	bool own_group = false;
	bool close_stdin_stdout = false;
	bool close_stderr = false;
	fs::path input;  // standard input from this file instead of /dev/null
	bool stderr_to_closed_pipe = false;  // standard error a pipe whose reader has gone
	bool ignore_sigpipe = false;
	int user = -1;  // a user id to run as, when the tests run as root
};

struct Outcome {
	int wait_status = 0;
	std::string out, err;

	bool exited(int status) const;
	bool killed_by(int signal) const;
};

// A fresh directory, removed again with the object.
class ScratchDir {
public:
	ScratchDir();
	~ScratchDir();
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;
	const fs::path &path() const { return path_; }

private:
	fs::path path_;
};

pid_t start(const Launch &launch, const fs::path &out, const fs::path &err);
Outcome finish(pid_t pid, const fs::path &out, const fs::path &err);
Outcome run(const Launch &launch, const fs::path &scratch);
// Ends a run that should be over at once; one still going after a minute is killed.
Outcome finish_soon(pid_t pid, const fs::path &out, const fs::path &err);

// The kelpa under test: KELPA_TEST_PROGRAM when set (ctest sets it, so that test programs built
// once run against each build's kelpa), else the one these test programs were built beside.
const std::string &kelpa_under_test();
#define KELPA (kelpa_under_test().c_str())
// Whether the kelpa under test is built with AddressSanitizer, as its code shows.
bool kelpa_sanitized();

// The NUL-separated arguments that the stand-in encoder recorded, if it ran.
std::optional<std::vector<std::string>> recorded_arguments(const fs::path &log);

// Waits up to a minute for a file to appear.
bool wait_for(const fs::path &path);

#endif
