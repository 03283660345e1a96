// Platform layer for POSIX, running lame: kelpa becomes it, or the shell that runs it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include <unistd.h>

#include "platform.h"
#include "posix.h"

namespace platform {

static Ran cannot_run(const char *program)
{
	Ran ran;
	ran.failed = program;
	ran.error = errno;
	return ran;
}

// One route: the shell, or exec where the options need none, is chosen as the command runs.
Route route(const Arguments &, const std::string &)
{
	return Route::interpreter;
}

// kelpa becomes the command, so that to its caller it is lame: the same
// process to signal, the same ending, nothing left running when it is killed.
// The chain reaches everything that the command starts, through kelpa's own environment: every
// command of an options line belongs to the same call, and a later "lame" among them that finds
// kelpa again hands its call to the real lame.
Ran run_command(const Command &command)
{
	(void)unsetenv(chain_variable);
	if (!command.encoder.chain.empty())
		(void)setenv(chain_variable, command.encoder.chain.c_str(), 1);
	if (std::optional<std::vector<std::string>> words = lame_words(command.arguments)) {
		std::vector<char *> argv{const_cast<char *>("lame")};
		std::transform(words->begin(), words->end(), std::back_inserter(argv),
		               [](std::string &word) { return word.data(); });
		argv.push_back(nullptr);
		// The file that the search chose, not found again: a kelpa could come first then.
		execv(command.encoder.found.c_str(), argv.data());
		return cannot_run(argv[0]);
	}
	// Shell syntax. As one command, lame replaces the shell in turn; several
	// commands keep the shell, which runs them one after the other.
	std::string script = several_commands(*command.arguments.options) ? "" : "exec ";
	script += command.text;
	// Running the command through the shell is what the options ask for.
	execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
	return cannot_run("/bin/sh");
}

}  // namespace platform
