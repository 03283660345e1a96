// Platform layer for POSIX: paths split at "/", PATH at ":", names quoted for /bin/sh.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/binfmts.h>
#endif

#include "platform.h"

namespace platform {

// "/" begins every absolute path here, so only "-" marks an option.
bool starts_option(const char *arg)
{
	return arg[0] == '-';
}

PathParts split_path(const char *path)
{
	const std::string_view whole(path);
	const std::size_t slash = whole.rfind('/');
	const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
	const std::string_view file = whole.substr(start);

	return {std::string(whole.substr(0, start)), std::string(file.substr(0, file.rfind('.')))};
}

static bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

std::string search_path(const std::string &name)
{
	if (exists(name))
		return name;
	const char *path = std::getenv("PATH");
	if (path == nullptr)
		return {};
	for (std::string_view rest(path);;) {
		const std::size_t colon = rest.find(':');
		const std::string_view entry = rest.substr(0, colon);
		std::string candidate(entry);
		if (!candidate.empty() && candidate.back() != '/')
			candidate += '/';
		candidate += name;
		if (exists(candidate))
			return candidate;
		if (colon == std::string_view::npos)
			return {};
		rest.remove_prefix(colon + 1);
	}
}

std::FILE *open_text(const std::string &path)
{
	return std::fopen(path.c_str(), "r");
}

std::string decode_text(std::string line)
{
	return line;
}

namespace {

// Where the shell's reader stands inside the parameters text.
enum class Context : char { single, dbl, back, command, paren, param };

const char *unclosed(Context context)
{
	switch (context) {
	case Context::single: return "unbalanced single quote (')";
	case Context::dbl: return "unbalanced double quote (\")";
	case Context::back: return "unbalanced backquote (`)";
	case Context::param: return "unbalanced brace (${)";
	default: return "unbalanced parenthesis";
	}
}

// Quotes and backquotes read as if nothing nested. Shells differ on quotes
// nested inside ${...} and in substitutions within double quotes; an options
// line needs none of that, and must balance read either way.
bool balances_flat(std::string_view text)
{
	bool single = false, dbl = false, back = false;
	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		if (single) {
			single = c != '\'';
		} else if (c == '\\') {
			i++;
		} else if (c == '`') {
			back = !back;
		} else if (back) {
			continue;
		} else if (c == '"') {
			dbl = !dbl;
		} else if (c == '\'' && !dbl) {
			single = true;
		}
	}
	return !single && !dbl && !back;
}

bool starts_word(std::string_view text, std::size_t i)
{
	return i == 0 || std::strchr(" \t;&|()<>", text[i - 1]) != nullptr;
}

}  // namespace

// The file names follow the options on the same line. Inside a quote,
// substitution or comment left open there, they would be read as shell
// syntax instead of words: a name holding a newline could run a command.
const char *parameters_fault(std::string_view text)
{
	std::vector<Context> open;

	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		// Outside everything the syntax is that inside parentheses.
		const Context in = open.empty() ? Context::paren : open.back();
		if (in == Context::single) {
			if (c == '\'')
				open.pop_back();
		} else if (c == '\\') {
			if (++i == text.size())
				return "ends in an open escape (\\)";
		} else if (in == Context::back) {
			if (c == '`')
				open.pop_back();
		} else if (c == '`') {
			open.push_back(Context::back);
		} else if (c == '$' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
			open.push_back(text[++i] == '(' ? Context::command : Context::param);
		} else if (in == Context::dbl) {
			if (c == '"')
				open.pop_back();
		} else if (c == '"' || c == '\'') {
			open.push_back(c == '"' ? Context::dbl : Context::single);
		} else if (in == Context::param) {
			if (c == '}')
				open.pop_back();
		} else if (c == '(') {
			open.push_back(Context::paren);
		} else if (c == ')') {
			if (open.empty())
				return "unbalanced parenthesis";
			open.pop_back();
		} else if (c == '#' && starts_word(text, i)) {
			return "a comment (#) would take in the file names";
		}
	}
	if (!open.empty())
		return unclosed(open.back());
	return balances_flat(text) ? nullptr : "quotes that balance only when nested";
}

bool same_file(const char *a, const char *b)
{
	struct stat first {}, second {};

	return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
	       first.st_ino == second.st_ino;
}

const char *unquotable(std::string_view)
{
	return nullptr;
}

static bool plain(std::string_view name)
{
	return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		       std::strchr("_@%+=:,./-", c) != nullptr;
	});
}

void append_quoted(std::string &command, std::string_view name)
{
	if (plain(name)) {
		command += name;
		return;
	}
	command += '\'';
	for (const char c : name) {
		if (c == '\'')
			command += "'\\''";
		else
			command += c;
	}
	command += '\'';
}

std::size_t command_length(const std::string &command)
{
	return command.size();
}

std::size_t command_limit()
{
#ifdef MAX_ARG_STRLEN
	// The kernel's limit on one argument of exec, here that of "sh -c", is
	// written in pages of the running system and holds the terminating NUL.
	const auto PAGE_SIZE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	return MAX_ARG_STRLEN - 1;
#else
	// Elsewhere one argument may take what all of them and the environment
	// share: half of it is left for the environment.
	return static_cast<std::size_t>(sysconf(_SC_ARG_MAX)) / 2;
#endif
}

void write_error_line(std::string_view line)
{
	std::string whole(line);

	whole += '\n';
	// Nowhere to report a failure to write to standard error; the run goes on.
	(void)std::fwrite(whole.data(), 1, whole.size(), stderr);
	(void)std::fflush(stderr);
}

Ending run_command(const std::string &command)
{
	// Running the command through the shell is the program's purpose.
	const int status = std::system(command.c_str());  // NOLINT(cert-env33-c)

	if (status == -1)
		return {status, 0};
	if (!WIFSIGNALED(status))
		return {WEXITSTATUS(status), 0};
	// Ctrl-C reaches the whole foreground group: ending by it too lets a loop
	// that calls kelpa stop as it would for lame itself.
	const int signal = WTERMSIG(status);
	return {128 + signal, signal == SIGINT ? signal : 0};
}

}  // namespace platform
