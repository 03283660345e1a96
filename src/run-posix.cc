// Platform layer for POSIX, running lame: kelpa becomes it, or the shell that runs it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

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

// "KELPA_CHAIN='...' ", or nothing.
static std::string chain_assignment(const Encoder &encoder)
{
	std::string assignment;
	if (!encoder.chain.empty()) {
		assignment.append(chain_variable).append("=");
		append_quoted(assignment, encoder.chain);
		assignment += ' ';
	}
	return assignment;
}

// Each name is an argument of its own, beside the script or the words of plain options.
std::string interpreter_text(const Command &command)
{
	std::string longest = lame_words(command.arguments) ? command.text : chain_assignment(command.encoder) + command.text;
	for (const std::string &name : command.arguments.after)
		if (name.size() > longest.size())
			longest = name;
	return longest;
}

// kelpa becomes the command, so that to its caller it is lame: the same
// process to signal, the same ending, nothing left running when it is killed.
// The chain reaches the lame that kelpa starts, and no other command: on the direct route
// through kelpa's own environment, which that lame alone inherits; through the shell as an
// assignment in front of the command word that kelpa composes, so that the other commands of
// an options line (after ";", "&&", "|", in a subshell or a substitution) run as they would
// typed at the shell.
Ran run_command(const Command &command)
{
	(void)unsetenv(chain_variable);
	if (std::optional<std::vector<std::string>> words = lame_words(command.arguments)) {
		if (!command.encoder.chain.empty())
			(void)setenv(chain_variable, command.encoder.chain.c_str(), 1);
		std::vector<char *> argv{const_cast<char *>("lame")};
		std::transform(words->begin(), words->end(), std::back_inserter(argv),
		               [](std::string &word) { return word.data(); });
		argv.push_back(nullptr);
		// The file that the search chose, not found again: a kelpa could come first then.
		if (command.encoder.found.empty())
			execvp(argv[0], argv.data());
		else
			execv(command.encoder.found.c_str(), argv.data());
		return cannot_run(argv[0]);
	}
	// Shell syntax. As one command, lame replaces the shell in turn; several
	// commands keep the shell, which runs them one after the other.
	std::string script = chain_assignment(command.encoder);
	if (!several_commands(*command.arguments.options))
		script += "exec ";
	script += command.text;
	// The names are the shell's positional parameters: values, never read as script.
	std::vector<char *> argv{const_cast<char *>("sh"), const_cast<char *>("-c"), script.data(), const_cast<char *>("sh")};
	std::transform(command.arguments.after.begin(), command.arguments.after.end(), std::back_inserter(argv),
	               [](const std::string &name) { return const_cast<char *>(name.c_str()); });
	argv.push_back(nullptr);
	// Running the command through the shell is what the options ask for.
	execv("/bin/sh", argv.data());
	return cannot_run("/bin/sh");
}

}  // namespace platform
