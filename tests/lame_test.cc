// With the real lame on real audio: kelpa's MP3 is the one lame makes on the same options.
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

	Outcome in_scratch(const fs::path &program, const std::vector<std::string> &args)
	{
		Launch l;
		l.program = program;
		l.argv = args;
		l.argv.insert(l.argv.begin(), program.filename().string());
		l.env = {"PATH=" + fs::path(LAME).parent_path().string() + ":/usr/bin:/bin"};
		l.cwd = dir;
		return run(l, dir);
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

}  // namespace
