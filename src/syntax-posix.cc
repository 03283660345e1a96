// Platform layer, POSIX: the syntax of the command interpreter, /bin/sh.
// It reads an options line as /bin/sh would read it, and quotes file names so that /bin/sh takes
// each as one word.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <utility>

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

const char *inside(Context context)
{
	switch (context) {
	case Context::single: return "inside a single quote (')";
	case Context::dbl: return "inside a double quote (\")";
	case Context::back: return "inside a backquote (`)";
	case Context::param: return "inside a brace (${)";
	case Context::command: return "inside a substitution ($()";
	default: return "inside a parenthesis (()";
	}
}

// Where the words that follow would land, at the top of the line.
enum class Place : char {
	arguments,  // after a command word: the names' place
	command,    // where a command word may come
	target,     // where a redirection's target comes
	other,      // in a construct whose words are not a command's (for NAME, case WORD)
};

// NAME=, NAME+= or NAME[...]=: an assignment where a command word may come, in one shell or another.
bool assignment(std::string_view word)
{
	std::size_t i = 0;
	while (i < word.size() && (word[i] == '_' || std::isalpha(static_cast<unsigned char>(word[i])) ||
	                           (i > 0 && std::isdigit(static_cast<unsigned char>(word[i])))))
		i++;
	if (i == 0)
		return false;
	if (i < word.size() && word[i] == '[') {
		i = word.find(']', i);
		if (i == std::string_view::npos)
			return false;
		i++;
	}
	if (i < word.size() && word[i] == '+')
		i++;
	return i < word.size() && word[i] == '=';
}

// 2 in 2>x, {fd} in bash's {fd}>x: part of the redirection, no word.
bool redirected_descriptor(std::string_view word)
{
	const bool braced = word.size() > 2 && word.front() == '{' && word.back() == '}';
	if (braced)
		word = word.substr(1, word.size() - 2);
	return !word.empty() && std::all_of(word.begin(), word.end(), [braced](char c) {
		return std::isdigit(static_cast<unsigned char>(c)) || (braced && (std::isalpha(static_cast<unsigned char>(c)) || c == '_'));
	});
}

// The reserved words that leave a command word to come (bash's coproc, zsh's precommand modifiers
// among them), and those that open a group, with the word that closes it.
bool leads_a_command(std::string_view word, std::string_view last)
{
	static const char *const leading[] = {"!", "time", "then", "else", "elif", "do", "coproc", "noglob", "nocorrect", "-"};
	return std::find(std::begin(leading), std::end(leading), word) != std::end(leading) ||
	       (word == "-p" && last == "time");
}

const char *closer(std::string_view word)
{
	static const std::pair<const char *, const char *> groups[] = {
		{"{", "}"}, {"if", "fi"}, {"while", "done"}, {"until", "done"}, {"for", "done"}, {"select", "done"}, {"case", "esac"},
	};
	for (const auto &[opener, closing] : groups)
		if (word == opener)
			return closing;
	return nullptr;
}

// Whether a character starts a word: it follows a blank or an operator, unless that one was
// escaped or closed a substitution, both of which go on with the word.
bool starts_word(std::string_view text, std::size_t i, std::size_t in_word)
{
	return i == 0 || (std::strchr(" \t;&|()<>", text[i - 1]) != nullptr && in_word != i - 1);
}

// What the shell makes of an options text: where it leaves the names that follow it, when
// not as arguments of a command (then why), and whether it is more than one command.
struct Reading {
	std::string fault;
	bool several = false;
};

// The top of the line, word by word and operator by operator.
class Top {
public:
	Reading reading;

	void word(std::string_view word)
	{
		if (place == Place::target) {
			place = before_target;
			return;
		}
		if (place != Place::command)
			return;
		if (const char *closing = closer(word)) {
			groups.push_back(closing);
			place = word == "for" || word == "select" || word == "case" ? Place::other : Place::command;
		} else if (!groups.empty() && word == groups.back()) {
			groups.pop_back();
		} else if (assignment(word)) {
			word = "an assignment";
		} else if (word == "function" || word == "[[") {
			place = Place::other;
		} else if (!leads_a_command(word, last)) {
			place = Place::arguments;
		}
		last = word;
	}

	void redirection(std::string_view op)
	{
		if (place != Place::target)
			before_target = place;
		place = Place::target;
		redirection_operator = op;
	}

	void separator(std::string_view op)
	{
		place = Place::command;
		last = op;
		reading.several = true;
	}

	// A subshell closed, or an array assigned: the names that follow would be a syntax error, or a command.
	void closed() { separator(")"); }

	std::string fault() const
	{
		if (!groups.empty())
			return std::string("inside a group without its \"") + groups.back() + "\"";
		if (place == Place::target)
			return "on a redirection without its target (" + std::string(redirection_operator) + ")";
		if (place == Place::arguments)
			return "";
		return last == "an assignment" ? "after an assignment" : "after \"" + std::string(last) + "\"";
	}

private:
	Place place = Place::arguments;  // the options follow lame, the command word
	Place before_target = Place::arguments;
	std::string_view last;
	std::string_view redirection_operator;
	std::vector<const char *> groups;
};

// The length of the operator at i: ; ;; & && | || |& ( ), or a redirection's.
std::size_t operator_length(std::string_view text, std::size_t i)
{
	const std::string_view rest = text.substr(i);
	for (const char *op : {"<<<", "<<-", "&>>", ";;&", ">>", ">&", ">|", "<<", "<&", "<>", "&>", ";;", ";&", "&&", "||", "|&"})
		if (rest.substr(0, std::strlen(op)) == op)
			return std::strlen(op);
	return 1;
}

Reading read_options(std::string_view text)
{
	std::vector<Context> open;
	Top top;
	std::size_t word_start = std::string_view::npos;  // of the word at the top being read
	std::size_t in_word = std::string_view::npos;  // the last character that ends no word

	const auto end_word = [&](std::size_t end) {
		if (word_start != std::string_view::npos)
			top.word(text.substr(word_start, end - word_start));
		word_start = std::string_view::npos;
	};
	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		const Context in = open.empty() ? Context::paren : open.back();
		if (open.empty() && word_start == std::string_view::npos && std::strchr(" \t;&|()<>", c) == nullptr)
			word_start = i;
		if (in == Context::single) {
			if (c == '\'')
				open.pop_back();
		} else if (c == '\\') {
			if (++i == text.size())
				return {"after an escape (\\)", false};
			in_word = i;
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
		} else if (c == '#' && starts_word(text, i, in_word)) {
			return {"inside a comment (#)", false};
		} else if (c == '(') {
			if (open.empty()) {
				end_word(i);
				top.separator("(");
			}
			open.push_back(Context::paren);
		} else if (c == ')') {
			if (open.empty()) {
				end_word(i);
				top.closed();
				continue;
			}
			const Context closing = open.back();
			open.pop_back();
			if (closing == Context::command)
				in_word = i;
			else if (open.empty())
				top.closed();
		} else if (open.empty() && (c == ' ' || c == '\t')) {
			end_word(i);
		} else if (open.empty() && std::strchr(";&|<>", c) != nullptr) {
			const std::size_t length = operator_length(text, i);
			const std::string_view op = text.substr(i, length);
			const bool redirection = c == '<' || c == '>' || op.substr(0, 2) == "&>";
			// 2>x: the descriptor is no word.
			if (redirection && word_start != std::string_view::npos &&
			    redirected_descriptor(text.substr(word_start, i - word_start)))
				word_start = std::string_view::npos;
			end_word(i);
			if (redirection)
				top.redirection(op);
			else
				top.separator(op);
			i += length - 1;
		}
	}
	if (!open.empty())
		return {inside(open.back()), false};
	end_word(text.size());
	top.reading.fault = top.fault();
	return top.reading;
}

}  // namespace

std::string parameters_fault(std::string_view text)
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

// The words ahead of the options follow the command word, where nothing is open: quoted there, they
// are words in every shell. The names follow the options, whatever they leave: they are the
// shell's positional parameters, given apart from the script (see run_command).
void append_words(std::string &command, const Arguments &arguments, bool after, Route route)
{
	if (after) {
		if (!arguments.after.empty())
			command += " \"$@\"";
		return;
	}
	for (const std::string &word : arguments.before) {
		command += ' ';
		append_quoted(command, word, route);
	}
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
