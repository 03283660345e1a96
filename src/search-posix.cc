// Platform layer for POSIX, finding files: the options file and lame along PATH, kelpa passed over.
//
// Installed as lame, kelpa must never run itself in a loop, whatever it knows of its own file.
// The bound: the kelpas that one call starts, each running the next as lame, are at most the
// first and one for each distinct file (device and inode) that their searches pass. It holds
// because each kelpa hands the program it runs, in KELPA_CHAIN, the identities of the files
// run before it, its own where it knows it, and that of the file it runs, taken with stat,
// which needs no right to read the file; and no kelpa runs a file whose identity is in its
// chain. So no file runs twice in a chain, and the files along a search are few.
//
// What a kelpa knows of itself only makes the chain shorter: with its own file known, it
// passes over that file and over copies of it (the same bytes), and runs the real lame at
// once. A candidate that it cannot compare with itself (its own file may be run but not
// read, as an administrator may install it) it runs, as it would the real lame: the chain
// records it, and the kelpa there, knowing itself by that, goes on from it.
//
// A candidate that cannot be examined for a reason other than "no such file" or "permission
// denied" (a disk error, no memory) ends the search with that reason: kelpa does not guess
// past it. Its own file unknown through such a fault, a kelpa goes on under the bound.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "posix.h"

namespace platform {

// Each kelpa hands its encoder the kelpas so far as "device:inode" words and, after a line
// feed, the file it runs as lame.
const char chain_variable[] = "KELPA_CHAIN";

// What a candidate for lame turned out to be.
enum class Verdict : char {
	absent,     // no such file: the search goes on, as execvp's does
	denied,     // there, but not to be run: the search goes on, as execvp's does
	kelpa,      // a kelpa of this chain, or this kelpa's own bytes
	lame,       // another program, or one that cannot be compared with kelpa: the one to run
	fault,      // the system failed to say
};

static Verdict after_failure(int error)
{
	switch (error) {
	case ENOENT:
	case ENOTDIR: return Verdict::absent;
	case EACCES:
	case EPERM: return Verdict::denied;
	default: return Verdict::fault;
	}
}

// A verdict, and the file and reason behind one that is not plain.
struct Examined {
	Verdict verdict = Verdict::absent;
	std::string file;
	int error = 0;
	struct stat status {};
};

// Whether a file exists for the search of the options file. A fault counts as one that is
// there and cannot be read, which gives the default options, not those of another file.
static bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0 || after_failure(errno) == Verdict::fault;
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

bool run_by_kelpa()
{
	return !environment_value(chain_variable).empty();
}

static std::string identity(const struct stat &file)
{
	return std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino);
}

// A whole word of the chain, so that 1:2 is not taken for 11:2.
static bool in_chain(const std::string &chain, const struct stat &file)
{
	return (" " + chain + " ").find(" " + identity(file) + " ") != std::string::npos;
}

static void add_to_chain(std::string &chain, const struct stat &file)
{
	chain += (chain.empty() ? "" : " ") + identity(file);
}

// A file that execvp would run: it passes over what it cannot run, and takes the next.
static Examined runnable(const std::string &path)
{
	Examined examined;
	examined.file = path;
	const bool there = stat(path.c_str(), &examined.status) == 0;
	if (there && !S_ISREG(examined.status.st_mode))
		examined.error = EACCES;  // what execve says of a directory
	else if (!there || access(path.c_str(), X_OK) != 0)
		examined.error = errno;
	examined.verdict = examined.error == 0 ? Verdict::lame : after_failure(examined.error);
	return examined;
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

// kelpa's own file: a path to it, and its status; or the first fault met in looking.
struct Self {
	std::string path;  // empty when unknown
	struct stat status {};
	std::string directory;  // its directory, links followed; empty when unknown
	std::string failed;  // the first fault met in looking, and the system's reason
	int error = 0;
};

static bool learn(Self &self, const std::string &path, int error, const struct stat &status)
{
	if (error == 0) {
		self.path = path;
		self.status = status;
		return true;
	}
	if (self.error == 0 && after_failure(error) == Verdict::fault) {
		self.failed = path;
		self.error = error;
	}
	return false;
}

// By its name: stat needs no right to read, where open does.
static bool learn_by_name(Self &self, const std::string &path)
{
	struct stat status {};
	return !path.empty() && learn(self, path, stat(path.c_str(), &status) == 0 ? 0 : errno, status);
}

// Opened, not looked up by name: under qemu-user, which runs kelpa built for another
// processor, the name /proc/self/exe leads stat to the emulator, and open to kelpa.
static bool learn_by_opening(Self &self, const std::string &path)
{
	struct stat status {};
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	const int error = fd == -1 || fstat(fd, &status) != 0 ? errno : 0;
	if (fd != -1)
		(void)close(fd);  // read only: nothing is lost
	return learn(self, path, error, status);
}

// The file that the caller's exec of argument 0 ran: the path itself when it has a
// slash, a bare name as execvp finds it along PATH. Empty when there is none, and where
// the search passed over a file that the caller's exec may have run (one that failed to
// say, or that this kelpa may not run): the next one found could be the real lame.
static std::string as_executed(Self &self, const char *program)
{
	if (std::strchr(program, '/') != nullptr)
		return program;
	for (const std::string &candidate : path_candidates(program)) {
		const Examined examined = runnable(candidate);
		if (examined.verdict == Verdict::lame)
			return candidate;
		if (examined.verdict != Verdict::absent) {
			learn(self, candidate, examined.error, examined.status);
			return {};
		}
	}
	return {};
}

// Linux names the running program's file here.
static const char proc_self_exe[] = "/proc/self/exe";

// What a symbolic link points to; empty when it is none.
static std::string link_target(Self &self, const char *link)
{
	std::string path(256, '\0');
	for (;;) {
		const ssize_t length = readlink(link, path.data(), path.size());
		if (length <= 0) {
			learn(self, link, length == 0 ? ENOENT : errno, {});
			return {};
		}
		if (static_cast<std::size_t>(length) < path.size())
			return path.substr(0, static_cast<std::size_t>(length));
		path.resize(path.size() * 2);
	}
}

// A path with every link followed; empty when it leads nowhere. Why a path that is
// there cannot be followed is noted: the lame beside kelpa may be missed for it.
static std::string real_path(Self &self, const std::string &path)
{
	char *real = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
	if (real == nullptr) {
		if (!path.empty() && after_failure(errno) != Verdict::absent && self.error == 0) {
			self.failed = path;
			self.error = errno;
		}
		return {};
	}
	std::string resolved(real);
	std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
	return resolved;
}

// Every kelpa's program file holds this text, and no lame's.
static const char program_mark[] = "kelpa: the program file of a front end that stands in for lame";

// Whether a file holds the mark; not when it cannot be read.
static bool marked(const std::string &path)
{
	const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	// Whole: a program file is a few megabytes, and only a kelpa without /proc reads one.
	std::string contents;
	std::vector<char> chunk(1 << 16);
	for (ssize_t got = 0; (got = read(fd, chunk.data(), chunk.size())) > 0;)
		contents.append(chunk.data(), static_cast<std::size_t>(got));
	(void)close(fd);  // read only: nothing is lost
	return contents.find(program_mark) != std::string::npos;
}

// Without /proc (macOS, the BSDs, a chroot), kelpa is the file that the kelpa before it
// ran as lame, or else the one that its caller's exec found, if that holds kelpa's mark:
// argument 0 is the caller's to choose, whatever file it ran (a caller may run kelpa by its
// path as "lame", which names the real lame along PATH). The directory, links followed, is
// where the link in /proc leads: qemu-user answers readlink of it as it answers open, with
// or without /proc, where realpath would walk /proc.
static Self own_file(const std::string &ran, const char *program)
{
	Self self;
	const std::string target = link_target(self, proc_self_exe);
	const std::string executed = as_executed(self, program);
	const bool known = learn_by_opening(self, proc_self_exe) || learn_by_name(self, target) ||
	                   learn_by_name(self, ran) || (marked(executed) && learn_by_name(self, executed));
	const std::string paths[] = {target, real_path(self, ran), real_path(self, executed)};
	const auto found = std::find_if(std::begin(paths), std::end(paths), [](const std::string &p) { return !p.empty(); });
	if (found != std::end(paths))
		self.directory = split_path(found->c_str()).directory;
	// A fault counts only where it left something unknown.
	if (known && !self.directory.empty())
		self.error = 0;
	return self;
}

// How two files of one size compare.
static Examined compare_contents(const std::string &own, const std::string &candidate)
{
	Examined examined;
	examined.verdict = Verdict::kelpa;
	const int first = open(own.c_str(), O_RDONLY | O_CLOEXEC);
	examined.file = first == -1 ? own : candidate;
	const int second = first == -1 ? -1 : open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
	examined.error = second == -1 ? errno : 0;
	std::vector<char> one(1 << 16), other(one.size());
	while (examined.error == 0) {
		const ssize_t got = read(first, one.data(), one.size());
		const ssize_t got_too = got < 0 ? -1 : read(second, other.data(), other.size());
		if (got < 0 || got_too < 0) {
			examined.error = errno;
			examined.file = got < 0 ? own : candidate;
		} else if (got != got_too || std::memcmp(one.data(), other.data(), static_cast<std::size_t>(got)) != 0) {
			examined.verdict = Verdict::lame;
			break;
		} else if (got == 0) {
			break;
		}
	}
	for (const int fd : {first, second})
		if (fd != -1)
			(void)close(fd);  // read only: nothing is lost
	// Bytes that may not be read are run as another program's: the chain bounds that.
	if (examined.error != 0)
		examined.verdict = after_failure(examined.error) == Verdict::fault ? Verdict::fault : Verdict::lame;
	return examined;
}

// Whether a candidate is a lame to run, a kelpa to pass over, or neither.
static Examined examine(const std::string &candidate, const Self &self, const std::string &chain)
{
	Examined examined = runnable(candidate);
	if (examined.verdict != Verdict::lame)
		return examined;
	if (in_chain(chain, examined.status)) {
		examined.verdict = Verdict::kelpa;
	} else if (!self.path.empty() && examined.status.st_size == self.status.st_size) {
		// A copy of kelpa, under whatever name, is kelpa too.
		const struct stat status = examined.status;
		examined = compare_contents(self.path, candidate);
		examined.status = status;
	}
	return examined;
}

// The file that the kelpa before this one ran as lame, if any.
static std::string ran_by_kelpa()
{
	const std::string chain = environment_value(chain_variable);
	const std::size_t line_feed = chain.find('\n');
	return line_feed == std::string::npos ? "" : chain.substr(line_feed + 1);
}

bool current_is_own_directory(const char *program)
{
	const Self self = own_file(ran_by_kelpa(), program);
	return !self.directory.empty() && same_file(".", self.directory.c_str());
}

static std::string reason(int error)
{
	return std::strerror(error);
}

Encoder find_encoder(const Arguments &, const char *program)
{
	Encoder encoder;
	const std::string inherited = environment_value(chain_variable);
	encoder.chain = inherited.substr(0, inherited.find('\n'));
	// Not knowing itself, through a fault too, kelpa still keeps the bound.
	const Self self = own_file(ran_by_kelpa(), program);
	if (!self.path.empty())
		add_to_chain(encoder.chain, self.status);
	std::vector<std::string> candidates = path_candidates("lame");
	const std::size_t searched = candidates.size();
	// No lame but kelpa along PATH: the one beside kelpa's own file, which the shell would not find.
	if (!self.directory.empty())
		candidates.push_back(self.directory + "lame");
	bool passed_over = false, beside_denied = false;
	Examined denied;
	for (std::size_t i = 0; i < candidates.size(); i++) {
		const std::string &candidate = candidates[i];
		const Examined examined = examine(candidate, self, encoder.chain);
		switch (examined.verdict) {
		case Verdict::absent: continue;
		case Verdict::kelpa: passed_over = true; continue;
		case Verdict::denied:
			if (denied.file.empty())
				denied = examined;
			// Beside kelpa, where the shell would not look for it, kelpa says why it does not run.
			beside_denied = i >= searched;
			continue;
		case Verdict::fault:
			encoder.failed = examined.file;
			encoder.fault = reason(examined.error);
			return encoder;
		case Verdict::lame: break;
		}
		encoder.found = candidate;
		// The shell would find a kelpa first, or nothing: the real lame is named.
		if (passed_over || !denied.file.empty() || i >= searched)
			encoder.path = candidate;
		add_to_chain(encoder.chain, examined.status);
		// The kelpa that may be found there knows itself by it, with or without /proc.
		encoder.chain += "\n" + candidate;
		return encoder;
	}
	if (!denied.file.empty() && (passed_over || beside_denied)) {
		encoder.failed = denied.file;
		encoder.fault = reason(denied.error);
	} else if (self.directory.empty() && self.error != 0) {
		// Where kelpa's own directory could not be told, a lame there may have been missed.
		encoder.failed = self.failed;
		encoder.fault = reason(self.error);
	} else {
		// Without kelpas, exec and the shell say themselves why the bare word does not run.
		encoder.only_kelpa = passed_over;
	}
	return encoder;
}

}  // namespace platform
