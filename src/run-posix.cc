// Platform layer, POSIX: running lame.
// kelpa does not start lame and wait for it: it becomes lame (exec puts lame's program in place
// of kelpa's), or it becomes the shell that runs lame.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "chain.h"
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

// The chain also travels on a descriptor that every program started inherits, for a program on the
// way that empties the environment (env -i) but, like exec, keeps descriptors open: a file of no
// name, which each kelpa reads from its start, so that reading takes nothing from the others.
static const int chain_descriptor = 197;
static const char chain_mark[] = "KELPA_CHAIN\n";

// What the descriptor holds, if a kelpa put it there.
static std::string descriptor_chain()
{
	std::string text(4096, '\0');
	const ssize_t got = pread(chain_descriptor, text.data(), text.size(), 0);
	text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
	return text.rfind(chain_mark, 0) == 0 ? text.substr(sizeof chain_mark - 1) : std::string();
}

std::string inherited_chain()
{
	const std::string value = environment_value(chain_variable);
	return value.empty() ? descriptor_chain() : value;
}

// The chain on the descriptor, where the descriptor is free or a kelpa's; else it is left alone.
static void hand_on_descriptor(const std::string &chain)
{
	const bool free = fcntl(chain_descriptor, F_GETFD) == -1;
	if (!free && descriptor_chain().empty())
		return;
	std::FILE *file = std::tmpfile();
	if (file == nullptr)
		return;  // no folder for it: the environment alone carries the chain
	const std::string text = chain_mark + chain;
	if (std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0)
		(void)dup2(fileno(file), chain_descriptor);  // without close-on-exec, as dup2 makes it
	(void)std::fclose(file);  // the descriptor keeps the file
}

// Each name is an argument of its own, beside the script or the words of plain options.
std::string interpreter_text(const Command &command)
{
	std::string longest = command.text;
	for (const std::string &name : command.arguments.after)
		if (name.size() > longest.size())
			longest = name;
	return longest;
}

// kelpa becomes the command, so that to its caller it is lame: the same
// process to signal, the same ending, nothing left running when it is killed.
// The chain reaches everything that the command starts, through kelpa's own environment: every
// command of an options line belongs to the same call, and a later "lame" among them that finds
// kelpa again hands its call to the real lame.
Ran run_command(const Command &command)
{
	(void)unsetenv(chain_variable);
	if (!command.encoder.chain.empty()) {
		(void)setenv(chain_variable, command.encoder.chain.c_str(), 1);
		hand_on_descriptor(command.encoder.chain);
	}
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
