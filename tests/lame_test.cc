// With the real lame on real audio: kelpa's MP3 is the one lame makes on the same options.
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "run.h"

namespace {

class RealLame : public ::testing::Test {
protected:
	ScratchDir scratch;
	const fs::path &dir = scratch.path();

	void SetUp() override
	{
		if (std::string(LAME).empty() || std::string(SOX).empty())
			GTEST_SKIP() << "lame or sox is not installed";
	}

	static Launch in_scratch_launch(const fs::path &program, const std::vector<std::string> &args,
	                                const fs::path &cwd)
	{
		Launch l;
		l.program = program;
		l.argv = args;
		l.argv.insert(l.argv.begin(), program.filename().string());
		l.env = {"PATH=" + fs::path(LAME).parent_path().string() + ":/usr/bin:/bin", "HOME=/"};
		l.cwd = cwd;
		return l;
	}

	Outcome in_scratch(const fs::path &program, const std::vector<std::string> &args)
	{
		return run(in_scratch_launch(program, args, dir), dir);
	}
};

TEST_F(RealLame, DefaultOptionsGiveTheSameBytesAsLameItself)
{
	const std::string wav = "Bj\xC3\xB6rk \xE2\x80\x93 it's (live).wav";
	ASSERT_TRUE(in_scratch(SOX, {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2",
	                             "sine", "440"}).exited(0));

	const Outcome o = in_scratch(KELPA, {"-b", "128", wav, "kelpa.mp3"});
	EXPECT_TRUE(o.exited(0)) << o.err;
	EXPECT_EQ(o.err.rfind("Calling lame with parameters: --alt-preset standard '" + wav.substr(0, 6), 0), 0u);
	ASSERT_TRUE(in_scratch(LAME, {"--alt-preset", "standard", wav, "lame.mp3"}).exited(0));

	const std::string encoded = read_file(dir / "kelpa.mp3");
	EXPECT_GT(encoded.size(), 10000u);
	EXPECT_TRUE(encoded == read_file(dir / "lame.mp3"));
}

TEST_F(RealLame, MissingInputPassesLamesFailureOn)
{
	const Outcome direct = in_scratch(LAME, {"--alt-preset", "standard", "missing.wav", "out.mp3"});
	ASSERT_FALSE(direct.exited(0));
	const Outcome o = in_scratch(KELPA, {"missing.wav", "out.mp3"});
	EXPECT_EQ(o.wait_status, direct.wait_status);
	EXPECT_FALSE(fs::exists(dir / "out.mp3"));
}

// lame itself refuses only the same spelling; given another one it would truncate the input.
TEST_F(RealLame, OutputThatIsTheInputIsRefused)
{
	ASSERT_TRUE(in_scratch(SOX, {"-n", "-r", "44100", "-c", "2", "-b", "16", "in.wav", "synth", "3", "sine",
	                             "440"}).exited(0));
	const std::string audio = read_file(dir / "in.wav");
	const Outcome o = in_scratch(KELPA, {"in.wav", "./in.wav"});
	EXPECT_TRUE(o.exited(2));
	EXPECT_EQ(o.err, "kelpa: ./in.wav: input and output are the same file\n");
	EXPECT_TRUE(read_file(dir / "in.wav") == audio);
}

// Whether any process has the file open.
bool held_open(const fs::path &file)
{
	std::error_code ignored;
	for (const auto &process : fs::directory_iterator("/proc", ignored)) {
		for (const auto &fd : fs::directory_iterator(process.path() / "fd", ignored))
			if (fs::read_symlink(fd.path(), ignored) == file)
				return true;
	}
	return false;
}

// A ripper's cancel button signals the process it started. That process is lame
// itself: when it ends, nothing goes on writing the output.
TEST_F(RealLame, KillingKelpaStopsTheEncoding)
{
	ASSERT_TRUE(in_scratch(SOX, {"-n", "-r", "44100", "-c", "2", "-b", "16", "long.wav", "synth", "150",
	                             "pinknoise"}).exited(0));
	const std::pair<const char *, std::string> options[] = {
		{"plain options", ""},
		{"one command through the shell", "--alt-preset standard --tt \"$HOME\"\n"},
	};
	for (const auto &[what, line] : options) {
		for (const int signal : {SIGTERM, SIGKILL}) {
			SCOPED_TRACE(std::string(what) + ", signal " + std::to_string(signal));
			ScratchDir run_dir;
			const fs::path out = run_dir.path() / "out.mp3";
			fs::copy_file(KELPA, run_dir.path() / "kelpa");
			if (!line.empty())
				write_file(run_dir.path() / "kelpa.cfg", line);
			Launch l = in_scratch_launch(run_dir.path() / "kelpa", {(dir / "long.wav").string(), out},
			                             run_dir.path());
			l.argv[0] = l.program;  // kelpa.cfg beside it
			const fs::path log_out = run_dir.path() / "stdout", log_err = run_dir.path() / "stderr";
			const pid_t pid = start(l, log_out, log_err);
			for (int i = 0; i < 1000 && (!fs::exists(out) || fs::file_size(out) < 100000); i++)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			ASSERT_TRUE(fs::exists(out) && fs::file_size(out) >= 100000) << read_file(log_err);
			kill(pid, signal);
			EXPECT_TRUE(finish(pid, log_out, log_err).killed_by(signal));
			EXPECT_FALSE(held_open(out));
			const auto size = fs::file_size(out);
			std::this_thread::sleep_for(std::chrono::milliseconds(500));
			EXPECT_EQ(fs::file_size(out), size);
		}
	}
}

}  // namespace
