// Platform layer, POSIX: probing a file for the search for lame (src/search.cc).
// For each file the search looks at, it tells whether execvp would run it, which file it is (its
// identity: device and inode), and whether its bytes are kelpa's own. It also says what an error
// code means for the search, and gives the system's words for it.
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace platform {

Access after_failure(int error)
{
	switch (error) {
	case ENOENT:
	case ENOTDIR: return Access::absent;
	case EACCES:
	case EPERM: return Access::denied;
	default: return Access::fault;
	}
}

std::string reason(int error)
{
	return std::strerror(error);
}

// stat needs no right to read the file; execvp passes over what it cannot run, and takes the next.
Probe probe(const std::string &path)
{
	Probe found;
	struct stat status {};
	const bool there = stat(path.c_str(), &status) == 0;
	if (there && !S_ISREG(status.st_mode))
		found.error = EACCES;  // what execve says of a directory
	else if (!there || access(path.c_str(), X_OK) != 0)
		found.error = errno;
	found.access = found.error == 0 ? Access::runnable : after_failure(found.error);
	if (found.access == Access::runnable) {
		found.id = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
		found.size = static_cast<unsigned long long>(status.st_size);
	}
	return found;
}

Comparison compare_bytes(const std::string &own, const std::string &candidate)
{
	Comparison comparison;
	const int first = open(own.c_str(), O_RDONLY | O_CLOEXEC);
	const int second = first == -1 ? -1 : open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
	if (second == -1) {
		comparison.error = errno;
		comparison.failed = first == -1 ? own : candidate;
	}
	std::vector<char> one(1 << 16), other(one.size());
	while (comparison.error == 0) {
		const ssize_t got = read(first, one.data(), one.size());
		const ssize_t got_too = got < 0 ? -1 : read(second, other.data(), other.size());
		if (got < 0 || got_too < 0) {
			comparison.error = errno;
			comparison.failed = got < 0 ? own : candidate;
		} else if (got != got_too || std::memcmp(one.data(), other.data(), static_cast<std::size_t>(got)) != 0) {
			break;
		} else if (got == 0) {
			comparison.same = true;
			break;
		}
	}
	for (const int fd : {first, second})
		if (fd != -1)
			(void)close(fd);  // read only: nothing is lost
	return comparison;
}

}  // namespace platform
