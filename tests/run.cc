// Runs a program in a scratch directory with an exact argument vector and environment.
#include "run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

bool Outcome::exited(int status) const
{
	return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status;
}

bool Outcome::killed_by(int signal) const
{
	return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal;
}

ScratchDir::ScratchDir()
{
	std::string name = (fs::temp_directory_path() / "kelpa-test-XXXXXX").string();
	if (mkdtemp(name.data()) == nullptr)
		throw std::runtime_error("mkdtemp failed");
	path_ = name;
}

ScratchDir::~ScratchDir()
{
	std::error_code ignored;
	fs::remove_all(path_, ignored);
}

static std::vector<char *> pointers(std::vector<std::string> &strings)
{
	std::vector<char *> result;
	for (std::string &s : strings)
		result.push_back(s.data());
	result.push_back(nullptr);
	return result;
}

static void redirect(const fs::path &path, int fd)
{
	const int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	dup2(opened, fd);
	close(opened);
}

pid_t start(const Launch &launch, const fs::path &out, const fs::path &err)
{
	std::vector<std::string> argv = launch.argv, env = launch.env;
	std::vector<char *> argp = pointers(argv), envp = pointers(env);

	const pid_t pid = fork();
	if (pid != 0)
		return pid;
	if (launch.own_group)
		setpgid(0, 0);
	// The test runner may have been started with these ignored; kelpa must see the defaults.
	signal(SIGINT, SIG_DFL);
	signal(SIGQUIT, SIG_DFL);
	signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
	const rlimit no_core{0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	if (launch.user >= 0 && getuid() == 0 && (setgid(static_cast<gid_t>(launch.user)) != 0 ||
	                                          setuid(static_cast<uid_t>(launch.user)) != 0))
		_exit(122);
	if (chdir(launch.cwd.c_str()) != 0)
		_exit(120);
	redirect(err, 2);
	if (launch.stderr_to_closed_pipe) {
		int ends[2];
		if (pipe(ends) != 0)
			_exit(123);
		close(ends[0]);
		dup2(ends[1], 2);
		close(ends[1]);
	}
	if (launch.close_stderr)
		close(2);
	if (launch.close_stdin_stdout) {
		close(0);
		close(1);
	} else {
		redirect(out, 1);
		const int in = open(launch.input.empty() ? "/dev/null" : launch.input.c_str(), O_RDONLY);
		dup2(in, 0);
		close(in);
	}
	execve(launch.program.c_str(), argp.data(), envp.data());
	_exit(121);
}

Outcome finish(pid_t pid, const fs::path &out, const fs::path &err)
{
	Outcome outcome;
	waitpid(pid, &outcome.wait_status, 0);
	outcome.out = read_file(out);
	outcome.err = read_file(err);
	return outcome;
}

Outcome run(const Launch &launch, const fs::path &scratch)
{
	const fs::path out = scratch / "kelpa.stdout", err = scratch / "kelpa.stderr";
	return finish(start(launch, out, err), out, err);
}

const std::string &kelpa_under_test()
{
	static const std::string program = [] {
		const char *given = std::getenv("KELPA_TEST_PROGRAM");
		return std::string(given != nullptr && *given != '\0' ? given : built_kelpa());
	}();
	return program;
}

bool kelpa_sanitized()
{
	static const bool sanitized = read_file(kelpa_under_test()).find("__asan_init") != std::string::npos;
	return sanitized;
}

std::optional<std::vector<std::string>> recorded_arguments(const fs::path &log)
{
	if (!fs::exists(log))
		return std::nullopt;
	std::vector<std::string> args;
	const std::string contents = read_file(log);
	for (std::size_t start = 0; start < contents.size();) {
		const std::size_t end = contents.find('\0', start);
		args.push_back(contents.substr(start, end - start));
		start = end + 1;
	}
	return args;
}

// Far above what a run that should end at once takes (well under a second), on a machine as loaded
// as it may be: only a run that never ends comes to it, so that load cannot change a verdict.
static constexpr int bound_seconds = 60;

bool wait_for(const fs::path &path)
{
	for (int i = 0; i < bound_seconds * 100; i++) {
		if (fs::exists(path))
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return false;
}

// Whether the child has ended, leaving it to be waited for.
static bool ended(pid_t pid)
{
	siginfo_t info{};
	return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

Outcome finish_soon(pid_t pid, const fs::path &out, const fs::path &err)
{
	// Asleep until a child ends (SIGCHLD, held pending while blocked), or for a minute at most.
	sigset_t child, before;
	sigemptyset(&child);
	sigaddset(&child, SIGCHLD);
	sigprocmask(SIG_BLOCK, &child, &before);
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
	for (auto now = std::chrono::steady_clock::now(); !ended(pid) && now < until; now = std::chrono::steady_clock::now()) {
		const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
		const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
		sigtimedwait(&child, nullptr, &wait);
	}
	sigprocmask(SIG_SETMASK, &before, nullptr);
	kill(pid, SIGKILL);
	return finish(pid, out, err);
}
