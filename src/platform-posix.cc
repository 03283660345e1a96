// Platform layer, POSIX: files and paths.
// It splits a path at "/", opens the options file, and writes to standard error.
#include <csignal>
#include <cstdlib>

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

std::string decode_text(std::string line)
{
	return line;
}

bool same_file(const char *a, const char *b)
{
	struct stat first {}, second {};

	return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
	       first.st_ino == second.st_ino;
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

}  // namespace platform
