// Platform layer for POSIX: paths split at "/", PATH at ":", names quoted for /bin/sh.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace platform {

// "/" begins every absolute path here, so only "-" marks an option.
bool starts_option(const char *arg)
{
	return arg[0] == '-';
}

std::string program_name(const char *path)
{
	const std::string_view whole(path);
	const std::size_t slash = whole.rfind('/');
	return std::string(whole.substr(slash == std::string_view::npos ? 0 : slash + 1));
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

// The entries of a PATH value, as written: an empty one is the current directory.
static std::vector<std::string> path_entries(std::string_view path)
{
	std::vector<std::string> entries;
	for (std::size_t start = 0;;) {
		const std::size_t colon = path.find(':', start);
		entries.emplace_back(path.substr(start, colon - start));
		if (colon == std::string_view::npos)
			return entries;
		start = colon + 1;
	}
}

// A file name in a directory of PATH.
static std::string in_directory(std::string directory, const std::string &name)
{
	if (!directory.empty() && directory.back() != '/')
		directory += '/';
	return directory + name;
}

Found search_path(const std::string &name)
{
	if (exists(name))
		return {name, true};
	const char *path = std::getenv("PATH");
	if (path == nullptr)
		return {};
	for (const std::string &entry : path_entries(path)) {
		std::string candidate = in_directory(entry, name);
		if (exists(candidate))
			return {std::move(candidate), false};
	}
	return {};
}

std::FILE *open_regular(const std::string &path)
{
	// Opening a pipe to read waits for a writer, unless it is opened non-blocking.
	const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return nullptr;
	struct stat info {};
	std::FILE *file = nullptr;
	if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
		file = fdopen(fd, "r");
	if (file == nullptr)
		(void)close(fd);  // read only: nothing is lost
	return file;
}

bool others_may_write(std::FILE *file)
{
	struct stat info {};
	return fstat(fileno(file), &info) == 0 && (info.st_mode & S_IWOTH) != 0;
}

std::string decode_text(std::string line)
{
	return line;
}

namespace {

// Characters that every POSIX shell takes as themselves, anywhere in a word.
bool inert(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       (c != '\0' && std::strchr("_@%+=:,./-", c) != nullptr);
}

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

	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		// Outside everything the syntax is that inside parentheses.
		const Context in = open.empty() ? Context::paren : open.back();
		const bool redirection = after_redirection;
		after_redirection = false;
		if (in == Context::single) {
			if (c == '\'')
				open.pop_back();
		} else if (c == '\\') {
			if (++i == text.size())
				return {"ends in an open escape (\\)", false};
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
			reading.several |= open.empty();  // a subshell
			open.push_back(Context::paren);
		} else if (c == ')') {
			if (open.empty())
				return {"unbalanced parenthesis", false};
			open.pop_back();
		} else if (c == '#' && starts_word(text, i)) {
			return {"a comment (#) would take in the file names", false};
		} else if (open.empty()) {
			after_redirection = c == '<' || c == '>';
			const bool redirects = redirection && (c == '&' || (c == '|' && text[i - 1] == '>'));
			reading.several |= std::strchr(";&|\n", c) != nullptr && c != '\0' && !redirects;
		}
	}
	if (!open.empty())
		return {unclosed(open.back()), false};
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

void write_error_line(std::string_view line)
{
	std::string whole(line);
	struct sigaction ignore {}, caller {};

	whole += '\n';
	// A pipe whose reader has gone would kill kelpa before lame starts. Ignored
	// only for the write: lame inherits SIGPIPE as kelpa's caller left it.
	ignore.sa_handler = SIG_IGN;
	(void)sigaction(SIGPIPE, &ignore, &caller);
	// Nowhere to report a failure to write to standard error; the run goes on.
	(void)std::fwrite(whole.data(), 1, whole.size(), stderr);
	(void)std::fflush(stderr);
	(void)sigaction(SIGPIPE, &caller, nullptr);
}

std::string environment_value(const char *name)
{
	const char *value = std::getenv(name);
	return value != nullptr ? value : "";
}

void unset_environment(const char *name)
{
	(void)unsetenv(name);  // fails only for a name with "=" in it
}

// The environment variable in which each kelpa hands its encoder the kelpas
// before it, as "device:inode" words, and, after a line feed, the file it runs as lame.
static const char chain_variable[] = "KELPA_CHAIN";

static std::string identity(const struct stat &file)
{
	return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

static bool in_chain(const std::string &chain, const struct stat &file)
{
	return (" " + chain + " ").find(" " + identity(file) + " ") != std::string::npos;
}

// Whether two files of one size hold the same bytes.
static bool same_contents(const char *a, const char *b)
{
	const int first = open(a, O_RDONLY | O_CLOEXEC), second = open(b, O_RDONLY | O_CLOEXEC);
	bool same = first != -1 && second != -1;
	std::vector<char> one(1 << 16), other(one.size());
	while (same) {
		const ssize_t got = read(first, one.data(), one.size());
		same = got >= 0 && read(second, other.data(), other.size()) == got &&
		       std::memcmp(one.data(), other.data(), static_cast<std::size_t>(got)) == 0;
		if (got == 0)
			break;
	}
	for (const int fd : {first, second})
		if (fd != -1)
			(void)close(fd);  // read only: nothing is lost
	return same;
}

// A file that execvp would run: it passes over what it cannot run, and takes the next.
static bool runnable(const std::string &path, struct stat &file)
{
	return stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The files of that name that execvp and sh would try along PATH, in order.
static std::vector<std::string> path_candidates(const std::string &name)
{
	const char *path = std::getenv("PATH");
	// glibc's execvp searches /bin and /usr/bin when PATH is unset.
	std::vector<std::string> candidates = path_entries(path != nullptr ? path : "/bin:/usr/bin");
	// "./lame", not "lame", which the shell would look for along PATH again.
	std::transform(candidates.begin(), candidates.end(), candidates.begin(),
	               [&name](const std::string &entry) { return in_directory(entry.empty() ? "." : entry, name); });
	return candidates;
}

// The file that the caller's exec of argument 0 ran: the path itself when it has a
// slash, a bare name as execvp finds it along PATH. Empty when there is none.
static std::string as_executed(const char *program)
{
	if (std::strchr(program, '/') != nullptr)
		return program;
	const std::vector<std::string> candidates = path_candidates(program);
	const auto found = std::find_if(candidates.begin(), candidates.end(), [](const std::string &candidate) {
		struct stat file {};
		return runnable(candidate, file);
	});
	return found != candidates.end() ? *found : std::string();
}

// kelpa's own file: a path that opens it, and its status.
struct Self {
	std::string path;  // empty when unknown
	struct stat status {};
};

// Opened, not looked up by name: under qemu-user, which runs kelpa built for
// another processor, the name /proc/self/exe leads stat to the emulator, and open to kelpa.
static bool open_status(Self &self)
{
	const int fd = open(self.path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	const bool known = fstat(fd, &self.status) == 0;
	(void)close(fd);  // read only: nothing is lost
	return known;
}

// Linux names the running program's file here.
static const char proc_self_exe[] = "/proc/self/exe";

// Without /proc (macOS, the BSDs, a chroot), kelpa is the file that the kelpa before
// it ran as lame, or else the one that its caller's exec found.
static Self own_file(const std::string &ran, const char *program)
{
	Self self{proc_self_exe};
	if (open_status(self))
		return self;
	self.path = ran;
	if (open_status(self))
		return self;
	self.path = as_executed(program);
	if (open_status(self))
		return self;
	return {};
}

// What a symbolic link points to; empty when it is none.
static std::string link_target(const char *link)
{
	std::string path(256, '\0');
	for (;;) {
		const ssize_t length = readlink(link, path.data(), path.size());
		if (length <= 0)
			return {};
		if (static_cast<std::size_t>(length) < path.size())
			return path.substr(0, static_cast<std::size_t>(length));
		path.resize(path.size() * 2);
	}
}

// A path with every link followed; empty when it leads nowhere.
static std::string real_path(const char *path)
{
	char *real = realpath(path, nullptr);
	if (real == nullptr)
		return {};
	std::string resolved(real);
	std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
	return resolved;
}

// The directory of kelpa's own file, links followed; empty when unknown. The link in
// /proc names the file itself, and qemu-user answers readlink of it as it answers
// open, with or without /proc, where realpath would walk /proc.
static std::string own_directory(const Self &self)
{
	if (self.path.empty())
		return {};
	const std::string path = self.path == proc_self_exe ? link_target(proc_self_exe) : real_path(self.path.c_str());
	return path.empty() ? std::string() : split_path(path.c_str()).directory;
}

Encoder find_encoder(const Arguments &, const char *program)
{
	Encoder encoder;
	const char *before = std::getenv(chain_variable);
	const std::string inherited = before != nullptr ? before : "";
	const std::size_t line_feed = inherited.find('\n');
	encoder.chain = inherited.substr(0, line_feed);
	const Self self = own_file(line_feed == std::string::npos ? "" : inherited.substr(line_feed + 1), program);
	const bool known = !self.path.empty();
	if (known)
		encoder.chain += (encoder.chain.empty() ? "" : " ") + identity(self.status);
	bool passed_over = false;
	// Whether a candidate is a lame to run; a kelpa is passed over.
	const auto runs = [&](const std::string &candidate) {
		struct stat file {};
		if (!runnable(candidate, file))
			return false;
		// A copy of kelpa, under whatever name, is kelpa too.
		const bool kelpa = in_chain(encoder.chain, file) ||
		                   (known && file.st_size == self.status.st_size &&
		                    same_contents(self.path.c_str(), candidate.c_str()));
		passed_over |= kelpa;
		return !kelpa;
	};
	// The kelpa that may be found there knows itself by it, with or without /proc.
	const auto take = [&encoder](const std::string &candidate, bool named) {
		if (named)
			encoder.path = candidate;
		encoder.chain += "\n" + candidate;
		return encoder;
	};
	for (const std::string &candidate : path_candidates("lame")) {
		// The shell would find a kelpa first: the real lame is named.
		if (runs(candidate))
			return take(candidate, passed_over);
	}
	// No lame but kelpa along PATH: the one beside kelpa's own file, which the shell would not find.
	const std::string beside = own_directory(self);
	if (!beside.empty() && runs(beside + "lame"))
		return take(beside + "lame", true);
	encoder.only_kelpa = passed_over;
	return encoder;
}

// What POSIX asks of a program that runs another one (env, nice, xargs).
static int cannot_run(const char *program)
{
	const int error = errno;
	write_error_line(std::string("kelpa: ") + program + ": " +
	                 (error == ENOENT ? "not found" : std::strerror(error)));
	return error == ENOENT ? 127 : 126;
}

// The words of a command that needs no shell, or nothing.
static std::optional<std::vector<std::string>> plain_command(const Arguments &arguments)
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

// kelpa becomes the command, so that to its caller it is lame: the same
// process to signal, the same ending, nothing left running when it is killed.
int run_command(const Command &command)
{
	if (!command.encoder.chain.empty())
		(void)setenv(chain_variable, command.encoder.chain.c_str(), 1);
	if (std::optional<std::vector<std::string>> words = plain_command(command.arguments)) {
		std::vector<char *> argv{const_cast<char *>("lame")};
		std::transform(words->begin(), words->end(), std::back_inserter(argv),
		               [](std::string &word) { return word.data(); });
		argv.push_back(nullptr);
		if (command.encoder.path.empty()) {
			// Found along PATH as the shell finds it.
			execvp(argv[0], argv.data());
		} else {
			execv(command.encoder.path.c_str(), argv.data());
		}
		return cannot_run(argv[0]);
	}
	// Shell syntax. As one command, lame replaces the shell in turn; several
	// commands keep the shell, which runs them one after the other.
	const bool several = read_options(*command.arguments.options).several;
	const std::string script = several ? command.text : "exec " + command.text;
	// Running the command through the shell is what the options ask for.
	execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
	return cannot_run("/bin/sh");
}

}  // namespace platform
