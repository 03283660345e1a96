// Platform layer, POSIX: kelpa's knowledge of its own file.
// Linux names that file in /proc. Without /proc, kelpa learns it from the kelpa before it (the file
// that one ran as lame) and from argument 0.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "posix.h"

namespace platform {

// What kelpa has learnt of its own file so far.
struct Self {
	std::string path;  // empty when unknown
	struct stat status {};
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
	if (self.error == 0 && after_failure(error) == Access::fault) {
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
		const Probe probed = probe(candidate);
		if (probed.access == Access::runnable)
			return candidate;
		if (probed.access != Access::absent) {
			learn(self, candidate, probed.error, {});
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
		if (!path.empty() && after_failure(errno) != Access::absent && self.error == 0) {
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

// No kelpa's program file is larger: a sanitizer's build is some tens of megabytes.
constexpr off_t largest_program = off_t{64} << 20U;

// Whether a file holds the mark; not when it cannot be read. Argument 0 may name anything: only a
// regular file of a program's size is read, opened without waiting (a FIFO put in its place
// after the look would hold no mark either), and no further than the mark.
static bool marked(const std::string &path)
{
	struct stat status {};
	if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
		return false;
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
	if (fd == -1)
		return false;
	const std::size_t overlap = sizeof program_mark - 2;  // a mark cut between two reads
	std::string window;
	std::vector<char> chunk(1 << 16);
	bool found = false;
	off_t left = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= largest_program ? status.st_size : 0;
	while (!found && left > 0) {
		const ssize_t got = read(fd, chunk.data(), std::min(chunk.size(), static_cast<std::size_t>(left)));
		if (got <= 0)
			break;
		left -= got;
		window.append(chunk.data(), static_cast<std::size_t>(got));
		found = window.find(program_mark) != std::string::npos;
		window.erase(0, window.size() > overlap ? window.size() - overlap : 0);
	}
	(void)close(fd);  // read only: nothing is lost
	return found;
}

// Without /proc (macOS, the BSDs, a chroot), kelpa is the file that the kelpa before it
// ran as lame, or else the one that its caller's exec found, if that holds kelpa's mark:
// argument 0 is the caller's to choose, whatever file it ran (a caller may run kelpa by its
// path as "lame", which names the real lame along PATH). The directory, links followed, is
// where the link in /proc leads: qemu-user answers readlink of it as it answers open, with
// or without /proc, where realpath would walk /proc.
OwnFile own_file(const char *program, const std::string &ran)
{
	Self self;
	const std::string target = link_target(self, proc_self_exe);
	const std::string executed = as_executed(self, program);
	// A wrapper named lame may stand between: the file run as lame is kelpa only if it holds the mark.
	const bool ran_kelpa = marked(ran);
	const bool known = learn_by_opening(self, proc_self_exe) || learn_by_name(self, target) ||
	                   (ran_kelpa && learn_by_name(self, ran)) || (marked(executed) && learn_by_name(self, executed));
	const std::string paths[] = {target, ran_kelpa ? real_path(self, ran) : std::string(), real_path(self, executed)};
	const auto found = std::find_if(std::begin(paths), std::end(paths), [](const std::string &p) { return !p.empty(); });
	OwnFile own;
	if (found != std::end(paths))
		own.directory = split_path(found->c_str()).directory;
	if (known) {
		own.path = self.path;
		own.id = std::to_string(self.status.st_dev) + ":" + std::to_string(self.status.st_ino);
		own.size = static_cast<unsigned long long>(self.status.st_size);
	}
	// A fault counts only where it left something unknown.
	if (!known || own.directory.empty()) {
		own.failed = self.failed;
		own.error = self.error;
	}
	return own;
}

bool current_is_own_directory(const char *program)
{
	const std::string chain = inherited_chain();
	const std::size_t line_feed = chain.find('\n');
	const OwnFile own = own_file(program, line_feed == std::string::npos ? "" : chain.substr(line_feed + 1));
	return !own.directory.empty() && same_file(".", own.directory.c_str());
}

}  // namespace platform
