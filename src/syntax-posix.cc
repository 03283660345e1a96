// Platform layer for POSIX, the interpreter's syntax: options lines read, and names quoted, as /bin/sh reads them.
#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform.h"
#include "posix.h"

namespace platform {

namespace {

// Characters that every POSIX shell takes as themselves, anywhere in a word.
bool inert(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       (c != '\0' && std::strchr("_@%+=:,./-", c) != nullptr);
}

}  // namespace

// The words of a plain options text, as sh splits them: blanks and tabs
// between words; inert characters, single-quoted strings, and double-quoted
// strings without $, ` or \ within them. Nothing, when the text is not plain.
std::optional<std::vector<std::string>> plain_words(std::string_view text)
{
	std::vector<std::string> words;
	bool in_word = false;

	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		if (c == ' ' || c == '\t') {
			in_word = false;
			continue;
		}
		if (!in_word)
			words.emplace_back();
		in_word = true;
		if (c == '\'' || c == '"') {
			const std::size_t end = text.find(c, i + 1);
			if (end == std::string_view::npos)
				return std::nullopt;
			const std::string_view quoted = text.substr(i + 1, end - i - 1);
			if (c == '"' && quoted.find_first_of("$`\\") != std::string_view::npos)
				return std::nullopt;
			words.back() += quoted;
			i = end;
		} else if (inert(c)) {
			words.back() += c;
		} else {
			return std::nullopt;
		}
	}
	return words;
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

// Whether a character starts a word: it follows a blank or an operator, unless that one was
// escaped or closed a substitution, both of which go on with the word.
bool starts_word(std::string_view text, std::size_t i, std::size_t in_word)
{
	return i == 0 || (std::strchr(" \t;&|()<>", text[i - 1]) != nullptr && in_word != i - 1);
}

// mksh reads a command word NAME[ as an array element and its subscript on to the matching ],
// over blanks, quotes and lines: a [ must find its ] in the same word, past nothing that quotes,
// substitutes, nests or ends a word. Glob classes such as [a] and [!a] do.
bool bracket_closes(std::string_view text, std::size_t i)
{
	const std::size_t end = text.find_first_of(" \t'\"\\$`[](){};&|<>", i + 1);
	return end != std::string_view::npos && text[end] == ']';
}

// What the shell makes of an options text: whether it leaves something open
// (then why), and whether it is more than one command.
struct Reading {
	const char *fault = nullptr;
	bool several = false;
};

// The file names follow the options on the same line. Inside a quote,
// substitution or comment left open there, they would be read as shell
// syntax instead of words: a name holding a newline could run a command.
Reading read_options(std::string_view text)
{
	std::vector<Context> open;
	Reading reading;
	bool after_redirection = false;  // ">&", "<&" and ">|" redirect; they separate nothing
	bool redirecting = false;  // a redirection operator still waits for its target
	std::size_t in_word = std::string_view::npos;  // the last character that ends no word

	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		// Outside everything the syntax is that inside parentheses.
		const Context in = open.empty() ? Context::paren : open.back();
		const bool redirection = after_redirection;
		after_redirection = false;
		const bool target_awaited = redirecting;
		redirecting = false;
		if (in == Context::single) {
			if (c == '\'')
				open.pop_back();
		} else if (c == '\\') {
			if (++i == text.size())
				return {"ends in an open escape (\\)", false};
			in_word = i;
		} else if (in == Context::back) {
			if (c == '`')
				open.pop_back();
		} else if (c == '`') {
			open.push_back(Context::back);
		} else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'' && in != Context::dbl) {
			// bash, ksh, mksh, zsh and busybox read $'a\' as a quote left open; dash and posh as
			// one closed. Which shell is /bin/sh cannot be known when the line is written.
			return {"ANSI-C quoting ($'...'), which shells read differently; use '...' or \"...\"", false};
		} else if (c == '$' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
			open.push_back(text[++i] == '(' ? Context::command : Context::param);
		} else if (in == Context::dbl) {
			if (c == '"')
				open.pop_back();
		} else if (c == '"' || c == '\'') {
			open.push_back(c == '"' ? Context::dbl : Context::single);
		} else if (c == '[' && !bracket_closes(text, i)) {
			return {"a bracket ([) without its ] in the same word", false};
		} else if (in == Context::param) {
			if (c == '}')
				open.pop_back();
		} else if (c == '(') {
			reading.several |= open.empty();  // a subshell
			open.push_back(Context::paren);
		} else if (c == ')') {
			if (open.empty())
				return {"unbalanced parenthesis", false};
			if (open.back() == Context::command)
				in_word = i;
			open.pop_back();
		} else if (c == '#' && starts_word(text, i, in_word)) {
			return {"a comment (#) would take in the file names", false};
		} else if (open.empty()) {
			after_redirection = c == '<' || c == '>';
			// An operator's characters and the blanks after it (and the - of <<-) await the target.
			redirecting = after_redirection ||
			              (target_awaited && (std::strchr(" \t<>&|", c) != nullptr ||
			                                  (c == '-' && i >= 2 && text.substr(i - 2, 2) == "<<")));
			const bool redirects = redirection && (c == '&' || (c == '|' && text[i - 1] == '>'));
			reading.several |= std::strchr(";&|\n", c) != nullptr && c != '\0' && !redirects;
		}
	}
	if (!open.empty())
		return {unclosed(open.back()), false};
	// bash reads the first file name as the target, and expands it a second time.
	if (redirecting)
		return {"a redirection at the end takes the first file name as its target", false};
	if (!balances_flat(text))
		return {"quotes that balance only when nested", false};
	return reading;
}

}  // namespace

const char *parameters_fault(std::string_view text)
{
	return read_options(text).fault;
}

bool plain_parameters(std::string_view text)
{
	return plain_words(text).has_value();
}

// Plain options need no shell: lame is run with these words as they stand.
std::optional<std::vector<std::string>> lame_words(const Arguments &arguments)
{
	std::vector<std::string> words = arguments.before;
	if (arguments.options != nullptr) {
		std::optional<std::vector<std::string>> options = plain_words(*arguments.options);
		if (!options)
			return std::nullopt;
		words.insert(words.end(), options->begin(), options->end());
	}
	words.insert(words.end(), arguments.after.begin(), arguments.after.end());
	return words;
}

bool several_commands(std::string_view text)
{
	return read_options(text).several;
}

const char *unquotable(std::string_view)
{
	return nullptr;
}

static bool plain(std::string_view name)
{
	return !name.empty() && std::all_of(name.begin(), name.end(), inert);
}

// The shell's quoting serves both routes: the plain words need none.
void append_quoted(std::string &command, std::string_view name, Route)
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
	// The shell may be given the command after "exec ".
	constexpr std::size_t exec = 5;
#ifdef __linux__
	// Linux limits one argument of exec, here that of "sh -c", to 32 pages of
	// the running system (MAX_ARG_STRLEN), the terminating NUL included.
	constexpr std::size_t max_argument_pages = 32;
	const auto page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	return max_argument_pages * page_size - 1 - exec;
#else
	// Elsewhere one argument may take what all of them and the environment
	// share: half of it is left for the environment.
	return static_cast<std::size_t>(sysconf(_SC_ARG_MAX)) / 2 - exec;
#endif
}

}  // namespace platform
