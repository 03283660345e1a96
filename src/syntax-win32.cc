// Platform layer, Windows: the syntax of the command interpreter, cmd.exe.
// It reads an options line as cmd.exe and the C runtime would read it, and quotes file names so
// that both take each as one word.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include <io.h>

#include <windows.h>

#include <shellapi.h>

#include "platform.h"
#include "win32.h"

namespace platform {

namespace {

// Where a word that follows would land, outside quotes.
enum class Place : char { arguments, command, target };

// The operator outside quotes at i (&, &&, |, ||, <, >, >>, >&, <&, (, )); empty where none.
std::string_view cmd_operator(std::string_view text, std::size_t i)
{
	for (const char *op : {"&&", "||", ">>", ">&", "<&", "&", "|", "<", ">", "(", ")"})
		if (text.substr(i, std::strlen(op)) == op)
			return text.substr(i, std::strlen(op));
	return {};
}

// How cmd.exe reads a line that names follow: where it leaves them, as arguments of a command
// (where empty) or else where, and the text it hands on to the command they would follow, its
// redirections taken out.
struct CmdReading {
	std::string where;
	std::string handed_on;
};

// Blanks and the delimiters , ; = separate words; @ before a command word hides its echo.
CmdReading read_as_cmd(std::string_view text)
{
	Place place = Place::arguments, before_target = Place::arguments;
	std::string_view last, redirection;
	std::size_t groups = 0;
	std::string word, handed_on;
	const auto end_word = [&] {
		if (!word.empty() && place == Place::target)
			place = before_target;
		else if (!word.empty() && place == Place::command && word.find_first_not_of('@') != std::string::npos)
			place = Place::arguments;
		word.clear();
	};
	// What a redirection's target holds stays out of what the command gets.
	const auto take = [&](char c) {
		word += c;
		if (place != Place::target)
			handed_on += c;
	};
	bool quoted = false;
	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		const std::string_view op = quoted ? std::string_view() : cmd_operator(text, i);
		// A parenthesis opens a group only where a command goes, and closes only a group.
		const bool literal = op.empty() || (op == "(" && place != Place::command) || (op == ")" && groups == 0);
		if (c == '"') {
			quoted = !quoted;
			take(c);
		} else if (quoted || (c == '^' && ++i < text.size())) {
			take(text[i]);
		} else if (std::strchr(" \t,;=", c) != nullptr) {
			end_word();
			handed_on += ' ';
		} else if (literal) {
			take(c);
		} else if (op.front() == '<' || op.front() == '>') {
			// 2>x: the handle is no word.
			if (word.size() == 1 && std::isdigit(static_cast<unsigned char>(word[0]))) {
				if (place != Place::target)
					handed_on.pop_back();
				word.clear();
			}
			end_word();
			if (place != Place::target)
				before_target = place;
			place = Place::target;
			redirection = op;
			// Where the redirection was, the words on either side stay apart.
			handed_on += ' ';
			i += op.size() - 1;
		} else {
			end_word();
			if (op == "(")
				groups++;
			else if (op == ")")
				groups--;
			place = Place::command;
			last = op;
			handed_on.clear();
			i += op.size() - 1;
		}
	}
	end_word();
	if (groups > 0)
		return {"inside a parenthesis (()", handed_on};
	if (place == Place::target)
		return {"on a redirection without its target (" + std::string(redirection) + ")", handed_on};
	return {place == Place::command ? "after \"" + std::string(last) + "\"" : "", handed_on};
}

}  // namespace

// File names follow the options: they must not land inside a quote left open, either where
// cmd.exe reads the line (a quote escaped with ^ opens none) or where the runtime of the program
// they follow reads what cmd.exe hands it (a quote after an odd run of backslashes opens none;
// a redirection's quotes never reach it), nor where a command word or a redirection's target
// goes. Wine's cmd.exe reads ^" outside quotes as a quote, and a final ^ as escaping what follows:
// neither is needed in options, so neither is left to the reading of one cmd.exe or another.
std::string parameters_fault(std::string_view text)
{
	bool cmd_quoted = false;
	for (std::size_t i = 0; i < text.size(); i++) {
		if (text[i] == '^' && !cmd_quoted && i + 1 == text.size())
			return "after a caret (^), which would escape what follows it";
		if (text[i] == '^' && !cmd_quoted && text[i + 1] == '"')
			return "on a caret before a double quote (^\"), which cmd.exe versions read differently";
		if (text[i] == '^' && !cmd_quoted)
			i++;
		else if (text[i] == '"')
			cmd_quoted = !cmd_quoted;
	}
	const CmdReading reading = read_as_cmd(text);
	bool runtime_quoted = false;
	std::size_t backslashes = 0;
	for (const char c : reading.handed_on) {
		if (c == '"' && backslashes % 2 == 0)
			runtime_quoted = !runtime_quoted;
		backslashes = c == '\\' ? backslashes + 1 : 0;
	}
	if (cmd_quoted || runtime_quoted)
		return "inside a double quote (\")";
	return reading.where;
}

// cmd.exe acts on these outside double quotes, and expands variables with % and ! inside them.
bool plain_parameters(std::string_view text)
{
	bool quoted = false;
	for (const char c : text) {
		if (c == '"')
			quoted = !quoted;
		else if (c != '\0' && std::strchr(quoted ? "%!" : "&|<>^()%!", c) != nullptr)
			return false;
	}
	return !quoted;
}

// Plain options reach lame's runtime as written, whichever route they take; it splits them
// as CommandLineToArgvW does.
std::optional<std::vector<std::string>> lame_words(const Arguments &arguments)
{
	if (arguments.options != nullptr && !plain_parameters(*arguments.options))
		return std::nullopt;
	std::vector<std::string> words = arguments.before;
	if (arguments.options != nullptr) {
		int count = 0;
		// A program name first: CommandLineToArgvW reads the first word by other rules.
		wchar_t **argv = CommandLineToArgvW(utf16("lame " + *arguments.options).c_str(), &count);
		if (argv == nullptr)
			return std::nullopt;
		for (int i = 1; i < count; i++)
			words.push_back(utf8(argv[i]));
		LocalFree(argv);
	}
	words.insert(words.end(), arguments.after.begin(), arguments.after.end());
	return words;
}

// Neither can occur in a Windows file name, and neither can be quoted for cmd.
const char *unquotable(std::string_view name)
{
	for (const char c : name) {
		if (c == '"')
			return "a double quote cannot be passed through cmd.exe";
		if (static_cast<unsigned char>(c) < 0x20)
			return "a control character cannot be passed through cmd.exe";
	}
	return nullptr;
}

static bool plain(std::string_view name)
{
	return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		       std::strchr("_@+:.\\/-", c) != nullptr;
	});
}

// As the runtime reads a program's command line: backslashes are plain but
// before a quote, where they and the quote are escaped.
static void append_argument(std::string &command, std::string_view name)
{
	command += '"';
	std::size_t backslashes = 0;
	for (const char c : name) {
		if (c == '\\') {
			backslashes++;
		} else {
			command.append(c == '"' ? backslashes + 1 : 0, '\\');
			backslashes = 0;
		}
		command += c;
	}
	command.append(backslashes, '\\');
	command += '"';
}

// cmd expands %NAME% even inside quotes. "%%cd:~,%" reads as a lone "%"
// followed by an empty substring of CD, which is always defined, so the "%"
// can never pair with another one to name a variable.
void append_quoted(std::string &command, std::string_view name, Route route)
{
	if (plain(name)) {
		command += name;
		return;
	}
	if (route == Route::direct) {
		append_argument(command, name);
		return;
	}
	command += '"';
	for (const char c : name) {
		if (c == '%')
			command += "%%cd:~,%";
		else
			command += c;
	}
	// The runtime reads backslashes before a quote as escapes: double the final run.
	const std::size_t last = name.find_last_not_of('\\');
	command.append(name.size() - (last == std::string_view::npos ? 0 : last + 1), '\\');
	command += '"';
}

// Every word goes into the line, where the options leave nothing open (see parameters_fault).
void append_words(std::string &command, const Arguments &arguments, bool after, Route route)
{
	for (const std::string &word : after ? arguments.after : arguments.before) {
		command += ' ';
		append_quoted(command, word, route);
	}
}

std::size_t command_length(const std::string &command)
{
	// cmd.exe is given the line between two quotes (see run_command).
	return utf16(command).size() + 2;
}

std::size_t command_limit()
{
	return 8191;
}

}  // namespace platform
