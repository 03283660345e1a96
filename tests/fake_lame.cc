// Stand-in for lame: records the arguments it was given and ends as it is told.
//   FAKE_LAME_LOG     file that receives each argument followed by a NUL byte
//   FAKE_LAME_SAY     a line to write to standard output and standard error
//   FAKE_LAME_FDS     file that receives, for descriptors 0 to 2, "1" if open and "0" if not
//   FAKE_LAME_PID     file that receives its process id
//   FAKE_LAME_RUNS    file that gets one line more each time the stand-in runs
//   FAKE_LAME_TRACE   file that gets, for each run, a line: the stand-in's own file, then its arguments
//   FAKE_LAME_SIGPIPE file that receives "ignored" or "default": what SIGPIPE was set to at start
//   FAKE_LAME_LAMEOPT file that receives the value of LAMEOPT, if it is set
//   FAKE_LAME_WAIT    file to create once running; then waits for a signal
//   FAKE_LAME_SIGNAL  signal to end by
//   FAKE_LAME_EXIT    exit status (default 0)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

static void append_line(const char *path, const char *line)
{
	if (std::FILE *file = std::fopen(path, "a")) {
		std::fprintf(file, "%s\n", line);
		std::fclose(file);
	}
}

int main(int argc, char *argv[])
{
	if (const char *runs = std::getenv("FAKE_LAME_RUNS"))
		append_line(runs, "ran");
	if (const char *trace = std::getenv("FAKE_LAME_TRACE")) {
		char self[4096] = "?";
		const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
		self[length > 0 ? length : 1] = '\0';
		std::string line = self;
		for (int i = 1; i < argc; i++)
			line.append(" [").append(argv[i]).append("]");
		append_line(trace, line.c_str());
	}
	if (const char *sigpipe = std::getenv("FAKE_LAME_SIGPIPE")) {
		struct sigaction action {};
		sigaction(SIGPIPE, nullptr, &action);
		append_line(sigpipe, action.sa_handler == SIG_IGN ? "ignored" : "default");
	}
	if (const char *lameopt = std::getenv("FAKE_LAME_LAMEOPT")) {
		if (const char *value = std::getenv("LAMEOPT")) {
			if (std::FILE *file = std::fopen(lameopt, "w")) {
				std::fputs(value, file);
				std::fclose(file);
			}
		}
	}
	if (const char *log = std::getenv("FAKE_LAME_LOG")) {
		std::FILE *file = std::fopen(log, "wb");
		if (file == nullptr)
			return 99;
		for (int i = 1; i < argc; i++)
			std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, file);
		std::fclose(file);
	}
	if (const char *fds = std::getenv("FAKE_LAME_FDS")) {
		char open[3];
		for (int fd = 0; fd < 3; fd++)
			open[fd] = fcntl(fd, F_GETFD) == -1 ? '0' : '1';
		if (std::FILE *file = std::fopen(fds, "w")) {
			std::fwrite(open, 1, sizeof open, file);
			std::fclose(file);
		}
	}
	if (const char *pid = std::getenv("FAKE_LAME_PID")) {
		if (std::FILE *file = std::fopen(pid, "w")) {
			std::fprintf(file, "%ld", static_cast<long>(getpid()));
			std::fclose(file);
		}
	}
	if (const char *say = std::getenv("FAKE_LAME_SAY")) {
		std::printf("%s\n", say);
		std::fflush(stdout);
		std::fprintf(stderr, "%s\n", say);
	}
	if (const char *ready = std::getenv("FAKE_LAME_WAIT")) {
		if (std::FILE *file = std::fopen(ready, "w"))
			std::fclose(file);
		for (;;)
			pause();
	}
	if (const char *signal = std::getenv("FAKE_LAME_SIGNAL")) {
		std::signal(std::atoi(signal), SIG_DFL);
		std::raise(std::atoi(signal));
	}
	const char *status = std::getenv("FAKE_LAME_EXIT");
	return status == nullptr ? 0 : std::atoi(status);
}
