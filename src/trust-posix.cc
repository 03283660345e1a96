// Platform layer for POSIX, trust: whether users besides the options file's owner and group may change it.
#include <sys/stat.h>

#include "platform.h"

namespace platform {

std::optional<std::string> writers_fault(std::FILE *file, const std::string &)
{
	struct stat info {};
	if (fstat(fileno(file), &info) != 0)
		return std::nullopt;
	if ((info.st_mode & S_IWOTH) == 0)
		return std::string();
	return std::string("other users may write to it, and so put commands in it; refused until they may not "
	                   "(chmod o-w)");
}

}  // namespace platform
