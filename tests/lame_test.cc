// With the real lame on real audio: kelpa's MP3 is the one lame makes on the same options,
// and kelpa installed as lame reads lame's command line as lame does.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kelpa.h"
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

// Through the shell the real lame gets the names as they are, whatever they hold, and a line that
// would leave the first name where a command goes is refused with the input whole.
TEST_F(RealLame, NamesThroughTheShellAreDataOnly)
{
	const std::string wav = "$(touch canary); it's & `x`.wav";
	ASSERT_TRUE(in_scratch(SOX, {"-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1", "sine", "440"})
	                .exited(0));
	const std::string before = read_file(dir / wav);
	const fs::path kelpa = dir / "kelpa";
	fs::copy_file(KELPA, kelpa);
	fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);

	write_file(dir / "kelpa.cfg", "-V 5 --tt \"$HOME\" 2>/dev/null\n");
	const Outcome o = in_scratch(kelpa, {wav, "kelpa.mp3"});
	EXPECT_TRUE(o.exited(0)) << o.err;
	ASSERT_TRUE(in_scratch(LAME, {"-V", "5", "--tt", "/", "--quiet", wav, "lame.mp3"}).exited(0));
	EXPECT_TRUE(read_file(dir / "kelpa.mp3") == read_file(dir / "lame.mp3"));
	EXPECT_FALSE(fs::exists(dir / "canary"));

	for (const char *line : {"-V 5;", "-V 5 >", "-V 5 | "}) {
		SCOPED_TRACE(line);
		write_file(dir / "kelpa.cfg", std::string(line) + "\n");
		EXPECT_TRUE(in_scratch(kelpa, {wav}).exited(2));
		EXPECT_TRUE(read_file(dir / wav) == before);
		EXPECT_FALSE(fs::exists(dir / "canary"));
	}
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

// A second of sound under each of the given names in dir: a WAV, or raw PCM for a name in ".raw".
void make_wavs(const fs::path &dir, const std::vector<std::string> &names)
{
	for (const std::string &name : names) {
		const bool raw = fs::path(name).extension() == ".raw";
		Launch l;
		l.program = SOX;
		// Repeatable (-R): sox dithers its 16 bits with noise of a new seed each time, and lame read one
		// such WAV in about 150, named as an MP3, as an MP3 it could not open.
		l.argv = {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-t", raw ? "raw" : "wav",
		          dir / name, "synth", "1", "sine", "440"};
		l.cwd = dir;
		ASSERT_TRUE(run(l, dir).exited(0)) << name;
	}
}

// lame's own account of what it encodes into what: its "Encoding <in> to <out>" lines.
std::string encodings(const std::string &err)
{
	std::string result;
	std::istringstream lines(err);
	for (std::string l; std::getline(lines, l);)
		if (l.rfind("Encoding ", 0) == 0 && l.find(" to ") != std::string::npos)
			result += l + "\n";
	return result;
}

// kelpa installed as lame, first on PATH, with a lame.cfg beside it; the real lame after it.
class InstalledAsLame : public RealLame {
protected:
	fs::path kelpa_bin = dir / "kelpa-bin";

	void SetUp() override
	{
		RealLame::SetUp();
		if (IsSkipped())
			return;
		fs::create_directories(kelpa_bin);
		fs::copy_file(KELPA, kelpa_bin / "lame");
		write_file(kelpa_bin / "lame.cfg", "-b 96 --cbr\n");
	}

	Launch as_lame(const fs::path &program, const Args &args, const fs::path &cwd) const
	{
		Launch l = in_scratch_launch(program, args, cwd);
		l.argv[0] = "lame";
		l.env[0] = "PATH=" + kelpa_bin.string() + ":" + fs::path(LAME).parent_path().string() + ":/usr/bin:/bin";
		return l;
	}

	// The same call of lame, as itself and through kelpa, each in a directory of its own.
	// The environment gets the variables of env too, for both.
	std::pair<Outcome, Outcome> both(const Args &args, const std::vector<std::string> &files,
	                                 const std::string &input = "", const std::vector<std::string> &env = {})
	{
		std::pair<Outcome, Outcome> outcomes;
		for (const bool through_kelpa : {false, true}) {
			const fs::path cwd = dir / (through_kelpa ? "kelpa" : "lame");
			fs::remove_all(cwd);
			fs::create_directories(cwd / "dir");
			make_wavs(cwd, files);
			Launch l = as_lame(through_kelpa ? kelpa_bin / "lame" : fs::path(LAME), args, cwd);
			if (!input.empty())
				l.input = cwd / input;
			l.env.insert(l.env.end(), env.begin(), env.end());
			(through_kelpa ? outcomes.second : outcomes.first) = run(l, cwd);
		}
		return outcomes;
	}
};

// The files under a directory, by their paths relative to it.
std::set<std::string> files_under(const fs::path &top)
{
	std::set<std::string> files;
	for (const auto &entry : fs::recursive_directory_iterator(top))
		if (entry.is_regular_file())
			files.insert(fs::relative(entry.path(), top).string());
	return files;
}

// Given no output, lame names one after the input (a WAV where it decodes): where that file holds
// audio, kelpa refuses rather than let lame write over it. lame shows which name it is.
TEST_F(InstalledAsLame, OutputThatLameNamesItselfIsChecked)
{
	const Args calls[] = {
		{"a.wav"}, {"b.WAV"}, {"c"},          {"d.aiff"},  {"e.x.wav"}, {"f.mp3"},  {".hid"}, {"m.x"},
		{"q..wav"}, {"h.b."}, {"t.AiF"},      {"u.flac"},  {"v.wave"},  {"w.aifc"}, {"x.d/k.wav"},
		{"--out-dir", "o", "x.d/k.wav"},       {"--OUT-DIR", "o", "a.wav"}, {"--out-dir", "", "x.d/c"},
		{"--nogap", "e.x.wav"},                {"--nogapout", "o", "--nogap", "x.d/k.wav"},
		{"g.m4a"}, {"i.MPA"}, {"j.wv"}, {"l.tak"}, {"n.w64"}, {"--out-dir", "o", "f.mp3"},
		{"--decode", "n.wav"}, {"--decode", "--out-dir", "o", "x.d/k.wav"},
	};
	for (const Args &args : calls) {
		const std::string input = args.back();
		SCOPED_TRACE(::testing::PrintToString(args));
		const fs::path cwd = dir / "lame";
		fs::remove_all(cwd);
		fs::create_directories(cwd / "x.d");
		fs::create_directories(cwd / "o");
		make_wavs(cwd, {input});
		const std::set<std::string> before = files_under(cwd);
		Args quiet = args;
		quiet.insert(quiet.begin(), "--quiet");
		ASSERT_TRUE(run(as_lame(LAME, quiet, cwd), cwd).exited(0));
		std::set<std::string> made = files_under(cwd);
		for (const std::string &file : before)
			made.erase(file);
		ASSERT_EQ(made.size(), 1u);
		const std::string output = *made.begin();

		fs::remove(cwd / output);
		fs::copy_file(cwd / input, cwd / output);
		const std::string wav = read_file(cwd / output);
		const Outcome o = run(as_lame(kelpa_bin / "lame", args, cwd), cwd);
		EXPECT_TRUE(o.exited(2)) << output;
		EXPECT_NE(o.err.find(": holds WAV audio; not written over"), std::string::npos) << o.err;
		EXPECT_TRUE(read_file(cwd / output) == wav) << output;
	}
}

// kelpa's choice of input and output, held against lame's own on the same arguments.
TEST_F(InstalledAsLame, FindsTheFilesThatLameFinds)
{
	const std::vector<std::string> wavs = {"in.wav", "a.wav", "b.wav", "2", "-x.wav"};
	const Args cases[] = {
		{"-V", "2", "in.wav", "out.mp3"},
		{"-V2", "in.wav", "out.mp3"},
		{"-hV2", "in.wav", "out.mp3"},
		{"-hV", "2", "in.wav", "out.mp3"},
		{"-b320", "-mj", "in.wav", "out.mp3"},
		{"-b", "2", "in.wav", "out.mp3"},
		{"--resample", "44100", "-b", "320", "-h", "in.wav", "out.mp3"},
		{"-q", "5", "--tt", "Title", "--ta", "Artist", "in.wav", "out.mp3"},
		{"--TT", "-x.wav", "--Ta", "2", "in.wav", "out.mp3"},
		{"in.wav"},
		{"in.wav", "-V", "2", "out.mp3"},
		{"-Sb", "128", "in.wav", "out.mp3"},
		{"-bS", "in.wav", "out.mp3"},
		{"-Z", "2", "-X", "3", "-e", "n", "in.wav", "out.mp3"},
		{"--preset", "cbr", "192", "in.wav", "out.mp3"},
		{"--preset", "fast", "standard", "in.wav", "out.mp3"},
		{"--alt-preset", "standard", "in.wav", "out.mp3"},
		{"--scale", "0.5", "--lowpass", "15", "--noreplaygain", "in.wav", "out.mp3"},
		{"", "in.wav", "", "out.mp3", "-"},
		{"in.wav", "-"},
		{"--nogapout", "x.mp3", "in.wav"},
		{"in.wav", "out.mp3", "--nogapout", "x.mp3"},
		{"--out-dir", "dir", "in.wav"},
		{"--nogap", "a.wav", "b.wav"},
		{"in.wav", "--nogap", "a.wav", "-V2", "b.wav"},
		{"--nogapout", "dir", "--nogap", "a.wav", "b.wav"},
		{"in.wav", "dir", "--nogap", "a.wav", "-", "b.wav"},
	};
	for (const Args &args : cases) {
		SCOPED_TRACE(::testing::PrintToString(args));
		const auto [lame, kelpa] = both(args, wavs);
		ASSERT_TRUE(lame.exited(0)) << lame.err;
		EXPECT_TRUE(kelpa.exited(0)) << kelpa.err;
		EXPECT_NE(encodings(lame.err), "");
		EXPECT_EQ(encodings(kelpa.err), encodings(lame.err));
	}
}

// "-" is standard input, for a WAV and for raw PCM.
TEST_F(InstalledAsLame, ReadsStandardInputAsLameDoes)
{
	const std::pair<Args, std::string> cases[] = {
		{{"-", "out.mp3"}, "in.wav"},
		{{"-V", "2", "-", "-"}, "in.wav"},
		{{"-r", "-s", "44.1", "-", "out.mp3"}, "in.raw"},
		{{"-rs", "44.1", "--bitwidth", "16", "--signed", "--little-endian", "-", "out.mp3"}, "in.raw"},
	};
	for (const auto &[args, input] : cases) {
		SCOPED_TRACE(::testing::PrintToString(args));
		const auto [lame, kelpa] = both(args, {"in.wav", "in.raw"}, input);
		ASSERT_TRUE(lame.exited(0)) << lame.err;
		EXPECT_TRUE(kelpa.exited(0)) << kelpa.err;
		EXPECT_NE(encodings(lame.err), "");
		EXPECT_EQ(encodings(kelpa.err), encodings(lame.err));
	}
}

// The bitrates, in kbps, of the MPEG-1 Layer III frames of an MP3, after its ID3v2 tag and up to
// what is not a frame (its ID3v1 tag, its end).
std::vector<int> frame_bitrates(const std::string &mp3)
{
	static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
	static const int rates[] = {44100, 48000, 32000, 0};
	std::size_t at = 0;
	if (mp3.compare(0, 3, "ID3") == 0 && mp3.size() >= 10) {
		at = 10;
		for (std::size_t i = 6; i < 10; i++)  // a size of four 7-bit bytes
			at += static_cast<std::size_t>(mp3[i] & 0x7F) << (7 * (9 - i));
	}
	std::vector<int> bitrates;
	while (at + 4 <= mp3.size()) {
		const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(mp3[at + i]); };
		if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA)
			break;
		const int bitrate = kbps[byte(2) >> 4U], rate = rates[byte(2) >> 2U & 3U];
		if (bitrate == 0 || rate == 0)
			break;
		bitrates.push_back(bitrate);
		at += static_cast<std::size_t>(144000 * bitrate / rate) + (byte(2) >> 1U & 1U);
	}
	return bitrates;
}

TEST_F(InstalledAsLame, ReplacesHowToEncodeKeepsTheTags)
{
	make_wavs(dir, {"in.wav"});
	const Outcome o = run(as_lame(kelpa_bin / "lame", {"--tt", "T", "--ta", "A", "-V", "2", "in.wav", "out.mp3"},
	                              dir),
	                      dir);
	ASSERT_TRUE(o.exited(0)) << o.err;
	EXPECT_EQ(o.err.substr(0, o.err.find('\n')),
	          "Calling lame with parameters: --tt T --ta A -b 96 --cbr in.wav out.mp3");
	const std::string mp3 = read_file(dir / "out.mp3");
	const std::vector<int> bitrates = frame_bitrates(mp3);
	EXPECT_GT(bitrates.size(), 5u);
	EXPECT_TRUE(std::all_of(bitrates.begin(), bitrates.end(), [](int b) { return b == 96; }));
	ASSERT_GT(mp3.size(), 128u);
	const std::string id3v1 = mp3.substr(mp3.size() - 128);
	EXPECT_EQ(id3v1.substr(0, 3), "TAG");
	EXPECT_EQ(id3v1.substr(3, 2), std::string("T\0", 2));
	EXPECT_EQ(id3v1.substr(33, 2), std::string("A\0", 2));
}

// Read as anything but raw PCM at 48 kHz, the input would give another number of frames, or none.
TEST_F(InstalledAsLame, RawPcmOnStandardInputGivesAsManyFramesAsLameAlone)
{
	const Args caller = {"-r", "-s", "48", "--quiet", "-V", "0", "-", "out.mp3"};
	const Args alone = {"-r", "-s", "48", "--quiet", "-b", "96", "--cbr", "-", "out.mp3"};
	std::map<std::string, Outcome> outcomes;
	for (const char *side : {"lame", "kelpa"}) {
		fs::create_directories(dir / side);
		make_wavs(dir / side, {"in.raw"});
		const bool lame = side == std::string("lame");
		Launch l = as_lame(lame ? fs::path(LAME) : kelpa_bin / "lame", lame ? alone : caller,
		                   dir / side);
		l.input = dir / side / "in.raw";
		outcomes[side] = run(l, dir);
		EXPECT_TRUE(outcomes[side].exited(0)) << outcomes[side].err;
	}
	// Asked for silence: no echo line.
	EXPECT_EQ(outcomes["kelpa"].err, outcomes["lame"].err);
	const auto frames = [this](const char *side) { return frame_bitrates(read_file(dir / side / "out.mp3")); };
	EXPECT_GT(frames("lame").size(), 20u);
	EXPECT_EQ(frames("kelpa"), frames("lame"));
}

// Calls that do not encode reach lame as they were made, and kelpa says nothing: what the
// caller sees is lame's own, byte for byte.
TEST_F(InstalledAsLame, CallsThatDoNotEncodeAreLamesAlone)
{
	const Args cases[] = {{"--version"}, {"--help"}, {"--longhelp"}, {"--license"}, {"--genre-list"}, {"-?"},
	                      {"--preset", "help"}, {}};
	for (const Args &args : cases) {
		SCOPED_TRACE(::testing::PrintToString(args));
		const auto [lame, kelpa] = both(args, {"in.wav"});
		EXPECT_EQ(kelpa.wait_status, lame.wait_status);
		EXPECT_EQ(kelpa.out, lame.out);
		EXPECT_EQ(kelpa.err, lame.err);
	}
	// Where a script looks for the version: the first line, on either stream.
	const auto [lame, kelpa] = both({"--version"}, {"in.wav"});
	EXPECT_TRUE(kelpa.exited(0));
	EXPECT_EQ(kelpa.out.rfind("LAME 64bits version 3.", 0), 0u) << kelpa.out;
}

TEST_F(InstalledAsLame, DecodesAsLameDoes)
{
	make_wavs(dir, {"in.wav"});
	ASSERT_TRUE(in_scratch(LAME, {"--quiet", "in.wav", "x.mp3"}).exited(0));
	const Args decode = {"--decode", "x.mp3", "x.wav"};
	std::map<std::string, Outcome> outcomes;
	for (const char *side : {"lame", "kelpa"}) {
		fs::create_directories(dir / side);
		fs::copy_file(dir / "x.mp3", dir / side / "x.mp3");
		const fs::path program = side == std::string("lame") ? fs::path(LAME) : kelpa_bin / "lame";
		outcomes[side] = run(as_lame(program, decode, dir / side), dir);
		EXPECT_TRUE(outcomes[side].exited(0)) << outcomes[side].err;
	}
	EXPECT_NE(outcomes["lame"].err, "");
	EXPECT_EQ(outcomes["kelpa"].err, outcomes["lame"].err);
	EXPECT_EQ(outcomes["kelpa"].out, outcomes["lame"].out);
	const std::string wav = read_file(dir / "lame/x.wav");
	EXPECT_GT(wav.size(), 30000u);
	EXPECT_TRUE(read_file(dir / "kelpa/x.wav") == wav);
}

// The caller's call through kelpa, and lame alone on the call that kelpa should make of it,
// each on the same in.wav, made once and copied into a directory of its own, with LAMEOPT set
// for kelpa, and for lame when it is to see it.
struct Against {
	Outcome kelpa, lame;
	std::string kelpa_mp3, lame_mp3;
};

class Encodes : public InstalledAsLame {
protected:
	Against against(const Args &caller, const Args &alone, const std::string &lameopt = "",
	                bool lame_sees_lameopt = false)
	{
		Against a;
		if (!fs::exists(dir / "in.wav"))
			make_wavs(dir, {"in.wav"});
		for (const bool through_kelpa : {false, true}) {
			const fs::path cwd = dir / (through_kelpa ? "kelpa" : "lame");
			fs::remove_all(cwd);
			fs::create_directories(cwd);
			fs::copy_file(dir / "in.wav", cwd / "in.wav");
			Launch l = as_lame(through_kelpa ? kelpa_bin / "lame" : fs::path(LAME), through_kelpa ? caller : alone,
			                   cwd);
			if (!lameopt.empty() && (through_kelpa || lame_sees_lameopt))
				l.env.push_back("LAMEOPT=" + lameopt);
			(through_kelpa ? a.kelpa : a.lame) = run(l, cwd);
			(through_kelpa ? a.kelpa_mp3 : a.lame_mp3) = read_file(cwd / "out.mp3");
		}
		EXPECT_TRUE(a.lame.exited(0)) << a.lame.err;
		EXPECT_TRUE(a.kelpa.exited(0)) << a.kelpa.err;
		EXPECT_GT(a.lame_mp3.size(), 5000u);
		return a;
	}
};

// A caller that asks lame for silence gets it; one that only trims lame's display still sees the echo line.
TEST_F(Encodes, SilenceIsKept)
{
	const std::pair<Args, Args> silent[] = {
		{{"--quiet", "-V", "0", "-h", "in.wav", "out.mp3"}, {"--quiet", "-b", "96", "--cbr", "in.wav", "out.mp3"}},
		{{"-b", "320", "--SILENT", "in.wav", "out.mp3"}, {"--SILENT", "-b", "96", "--cbr", "in.wav", "out.mp3"}},
	};
	for (const auto &[caller, alone] : silent) {
		SCOPED_TRACE(::testing::PrintToString(caller));
		const Against a = against(caller, alone);
		EXPECT_EQ(a.kelpa.err, "");
		EXPECT_EQ(a.lame.err, "");
		EXPECT_TRUE(a.kelpa_mp3 == a.lame_mp3);
	}
	const Against trimmed = against({"-S", "-V", "0", "in.wav", "out.mp3"}, {"-S", "-b", "96", "--cbr", "in.wav",
	                                                                         "out.mp3"});
	EXPECT_EQ(trimmed.kelpa.err, "Calling lame with parameters: -S -b 96 --cbr in.wav out.mp3\n" + trimmed.lame.err);
	EXPECT_TRUE(trimmed.kelpa_mp3 == trimmed.lame_mp3);
	const Against plain = against({"-V", "0", "in.wav", "out.mp3"}, {"-b", "96", "--cbr", "in.wav", "out.mp3"});
	EXPECT_EQ(plain.kelpa.err.rfind("Calling lame with parameters: -b 96 --cbr in.wav out.mp3\nLAME 3.", 0), 0u)
	    << plain.kelpa.err;
	EXPECT_TRUE(plain.kelpa_mp3 == plain.lame_mp3);
}

// How to encode is lame.cfg's, even where the caller says it in LAMEOPT; what the track is stays.
TEST_F(Encodes, LameoptCannotChangeHowToEncode)
{
	const std::string how = "--resample 22.05 -V 9 -m m";
	const Against replaced = against({"--quiet", "in.wav", "out.mp3"},
	                                 {"--quiet", "-b", "96", "--cbr", "in.wav", "out.mp3"}, how);
	EXPECT_TRUE(replaced.kelpa_mp3 == replaced.lame_mp3);
	// lame itself would have heeded it.
	const Against heeded = against({"--quiet", "in.wav", "out.mp3"},
	                               {"--quiet", "-b", "96", "--cbr", "in.wav", "out.mp3"}, how, true);
	EXPECT_FALSE(heeded.kelpa_mp3 == heeded.lame_mp3);

	const Against tagged = against({"--quiet", "in.wav", "out.mp3"},
	                               {"--quiet", "--tt", "FromEnv", "-b", "96", "--cbr", "in.wav", "out.mp3"},
	                               "--tt FromEnv -b 32");
	EXPECT_TRUE(tagged.kelpa_mp3 == tagged.lame_mp3);
	const std::vector<int> bitrates = frame_bitrates(tagged.kelpa_mp3);
	EXPECT_GT(bitrates.size(), 5u);
	EXPECT_TRUE(std::all_of(bitrates.begin(), bitrates.end(), [](int b) { return b == 96; }));
	ASSERT_GT(tagged.kelpa_mp3.size(), 128u);
	EXPECT_EQ(tagged.kelpa_mp3.substr(tagged.kelpa_mp3.size() - 128, 10), std::string("TAGFromEnv"));
}

// Names that LAMEOPT holds are placed as lame places them; without arguments, lame shows its usage.
TEST_F(InstalledAsLame, LameoptNamesAsLameHasThem)
{
	const std::pair<std::string, Args> cases[] = {{"in.wav", {"out.mp3"}}, {"in.wav out.mp3", {}},
	                                              {"--help", {"in.wav", "out.mp3"}}};
	for (const auto &[lameopt, args] : cases) {
		SCOPED_TRACE("LAMEOPT=" + lameopt + " " + ::testing::PrintToString(args));
		const auto [lame, kelpa] = both(args, {"in.wav"}, "", {"LAMEOPT=" + lameopt});
		EXPECT_EQ(kelpa.wait_status, lame.wait_status);
		EXPECT_EQ(encodings(kelpa.err), encodings(lame.err));
		EXPECT_EQ(fs::exists(dir / "kelpa/out.mp3"), fs::exists(dir / "lame/out.mp3"));
	}
}

// Every option that lame's --longhelp shows, and what kelpa does with it.
const std::map<std::string, LameRole> longhelp_options = {
	{"--scale", LameRole::replaced}, {"--scale-l", LameRole::replaced}, {"--scale-r", LameRole::replaced},
	{"--swap-channel", LameRole::replaced}, {"--ignorelength", LameRole::kept}, {"--gain", LameRole::replaced},
	{"--mp1input", LameRole::kept}, {"--mp2input", LameRole::kept}, {"--mp3input", LameRole::kept},
	{"--nogap", LameRole::kept}, {"--nogapout", LameRole::kept}, {"--nogaptags", LameRole::replaced},
	{"--out-dir", LameRole::kept}, {"-r", LameRole::kept}, {"-s", LameRole::kept}, {"--signed", LameRole::kept},
	{"--unsigned", LameRole::kept}, {"--bitwidth", LameRole::kept}, {"-x", LameRole::kept},
	{"--little-endian", LameRole::kept}, {"--big-endian", LameRole::kept}, {"-a", LameRole::replaced},
	{"-m", LameRole::replaced}, {"--preset", LameRole::replaced}, {"--comp", LameRole::replaced},
	{"--replaygain-fast", LameRole::replaced}, {"--replaygain-accurate", LameRole::replaced},
	{"--noreplaygain", LameRole::replaced}, {"--clipdetect", LameRole::replaced}, {"--flush", LameRole::kept},
	{"--freeformat", LameRole::replaced}, {"--decode", LameRole::answers}, {"-t", LameRole::replaced},
	{"--disptime", LameRole::kept}, {"-S", LameRole::kept}, {"--nohist", LameRole::kept},
	{"--quiet", LameRole::kept}, {"--silent", LameRole::kept}, {"--brief", LameRole::kept},
	{"--verbose", LameRole::kept}, {"-q", LameRole::replaced}, {"-h", LameRole::replaced},
	{"-f", LameRole::replaced}, {"-b", LameRole::replaced}, {"--cbr", LameRole::replaced},
	{"--abr", LameRole::replaced}, {"-V", LameRole::replaced}, {"-v", LameRole::replaced},
	{"--vbr-old", LameRole::replaced}, {"--vbr-new", LameRole::replaced}, {"-Y", LameRole::replaced},
	{"-B", LameRole::replaced}, {"-F", LameRole::replaced}, {"-T", LameRole::replaced},
	{"-e", LameRole::replaced}, {"-c", LameRole::replaced}, {"-o", LameRole::replaced},
	{"-p", LameRole::replaced}, {"--nores", LameRole::replaced}, {"--strictly-enforce-ISO", LameRole::replaced},
	{"--buffer-constraint", LameRole::replaced}, {"--lowpass", LameRole::replaced},
	{"--lowpass-width", LameRole::replaced}, {"--highpass", LameRole::replaced},
	{"--highpass-width", LameRole::replaced}, {"--resample", LameRole::replaced}, {"--tt", LameRole::kept},
	{"--ta", LameRole::kept}, {"--tl", LameRole::kept}, {"--ty", LameRole::kept}, {"--tc", LameRole::kept},
	{"--tn", LameRole::kept}, {"--tg", LameRole::kept}, {"--ti", LameRole::kept}, {"--tv", LameRole::kept},
	{"--add-id3v2", LameRole::kept}, {"--id3v1-only", LameRole::kept}, {"--id3v2-only", LameRole::kept},
	{"--id3v2-utf16", LameRole::kept}, {"--id3v2-latin1", LameRole::kept}, {"--space-id3v1", LameRole::kept},
	{"--pad-id3v2", LameRole::kept}, {"--pad-id3v2-size", LameRole::kept},
	{"--genre-list", LameRole::answers}, {"--ignore-tag-errors", LameRole::kept},
	{"--license", LameRole::answers},
};

const LameOption *find_option(const std::string &name)
{
	const std::vector<LameOption> &options = lame_options();
	const auto found = std::find_if(options.begin(), options.end(),
	                                [&name](const LameOption &o) { return name == o.name; });
	return found == options.end() ? nullptr : &*found;
}

// The option that an indented line of --longhelp starts with, or nothing.
std::string option_at_start(const std::string &line)
{
	const std::size_t start = line.find_first_not_of(" \t");
	if (start == 0 || start == std::string::npos || line[start] != '-')
		return {};
	const std::size_t name = start + (line.compare(start, 2, "--") == 0 ? 2 : 1);
	if (name >= line.size() || (std::isalpha(static_cast<unsigned char>(line[name])) == 0 && line[name] != '?'))
		return {};
	const std::size_t end = line.find_first_not_of(
		"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-", name + 1);
	return line.substr(start, end - start);
}

TEST_F(RealLame, EveryOptionOfLongHelpIsReplacedOrKept)
{
	const Outcome help = in_scratch(LAME, {"--longhelp"});
	std::set<std::string> shown;
	std::istringstream lines(help.out);
	for (std::string line; std::getline(lines, line);)
		if (const std::string option = option_at_start(line); !option.empty())
			shown.insert(option);
	std::set<std::string> decided;
	for (const auto &[name, role] : longhelp_options)
		decided.insert(name);
	EXPECT_EQ(shown, decided);
	for (const auto &[name, role] : longhelp_options) {
		SCOPED_TRACE(name);
		const LameOption *option = find_option(name);
		ASSERT_NE(option, nullptr);
		EXPECT_EQ(option->role, role);
	}
}

// Each option in kelpa's table is one that lame knows, taking a value where lame takes one:
// given three WAVs after it, lame refuses the third ("excess arg") unless the option took the first.
TEST_F(RealLame, EveryOptionInTheTableIsLamesAsLameTakesIt)
{
	make_wavs(dir, {"2", "3", "4"});
	// These end the reading or place file names themselves: their reading is held against lame's above.
	const std::set<std::string> read_apart = {"--nogap", "--nogapout", "--ogginput"};
	for (const LameOption &option : lame_options()) {
		SCOPED_TRACE(option.name);
		const Outcome o = in_scratch(LAME, {option.name, "2", "3", "4"});
		EXPECT_EQ(o.err.find("unrecognized option"), std::string::npos) << o.err;
		if (option.role == LameRole::answers || read_apart.count(option.name) != 0)
			continue;
		EXPECT_EQ(o.err.find("excess arg 4") == std::string::npos, option.value != LameValue::none)
		    << o.err.substr(0, 300);
	}
}

// lame's reading as a property. Calls generated from lame's own options (those --longhelp
// shows, and those of kelpa's table) with good, missing, non-numeric and signed values, glued
// to short options or not, "--" and unknown options, file names before, between and after
// them, repeats and probes. Each runs through lame itself and through kelpa installed as lame
// with the stand-in behind it; what the stand-in got then runs through lame. Both must be the
// same call: the same status, the same "Encoding <in> to <out>", the same files written, audio
// on standard output or not; and where lame refuses the call or answers it without encoding,
// the stand-in must have got the very arguments of the call.
class LameReadingProperty : public RealLame {
protected:
	fs::path fixture = dir / "fixture", kelpa_bin = dir / "kelpa-bin", fake_bin = dir / "fake-bin";
	std::vector<std::string> options;

	void SetUp() override
	{
		RealLame::SetUp();
		if (IsSkipped())
			return;
		for (const fs::path &d : {fixture, kelpa_bin, fake_bin})
			fs::create_directories(d);
		fs::copy_file(KELPA, kelpa_bin / "lame");
		write_file(kelpa_bin / "lame.cfg", "-b 96 --cbr\n");
		fs::copy_file(FAKE_LAME, fake_bin / "lame");
		Launch l;
		l.program = SOX;
		l.argv = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "in.wav", "synth", "0.1", "sine", "440"};
		l.cwd = fixture;
		ASSERT_TRUE(run(l, dir).exited(0));
		fs::copy_file(fixture / "in.wav", fixture / "a.wav");
		// Audio of the other kinds that lame reads, where lame would name its output: given as the
		// output, decoded into, in the --out-dir folder.
		fs::create_directories(fixture / "o");
		const auto audio = [](const std::string &kind) {
			return std::find_if(std::begin(held_cases), std::end(held_cases),
			                    [&kind](const Held &c) { return c.what == kind; })->first_bytes.value();
		};
		write_file(fixture / "b.mp3", audio("Wave64"));
		write_file(fixture / "in.wav.wav", audio("AIFF"));
		write_file(fixture / "o" / "in.mp3", audio("FLAC"));
		write_file(fixture / "o" / "in.wav", audio("Ogg"));
		write_file(fixture / "o" / "a.mp3", audio("Sun AU"));
		std::set<std::string> names;
		std::istringstream lines(in_scratch(LAME, {"--longhelp"}).out);
		for (std::string line; std::getline(lines, line);)
			if (const std::string option = option_at_start(line); !option.empty())
				names.insert(option);
		for (const LameOption &o : lame_options())
			names.insert(o.name);
		options.assign(names.begin(), names.end());
	}

	// What a run did, as far as the caller can tell.
	struct Effect {
		int wait_status = 0;
		std::string encodings;
		std::set<std::string> written;  // files made or changed in the current directory
		bool audio_out = false;         // an MP3 on standard output
		bool operator==(const Effect &o) const
		{
			return wait_status == o.wait_status && encodings == o.encodings && written == o.written &&
			       audio_out == o.audio_out;
		}
	};

	struct Ran {
		Effect effect;
		Outcome outcome;
	};

	Ran in_fixture(const fs::path &program, const Args &args, const fs::path &cwd, const fs::path &path_first)
	{
		fs::remove_all(cwd);
		fs::copy(fixture, cwd);
		Launch l = in_scratch_launch(program, args, cwd);
		l.argv[0] = "lame";
		l.env = {"PATH=" + path_first.string() + ":/usr/bin:/bin", "HOME=/",
		         "FAKE_LAME_LOG=" + (dir / "got").string()};
		l.input = fixture / "in.wav";
		Ran r;
		r.outcome = run(l, dir);
		r.effect.wait_status = r.outcome.wait_status;
		r.effect.encodings = encodings(r.outcome.err);
		for (const auto &entry : fs::recursive_directory_iterator(cwd)) {
			const fs::path name = fs::relative(entry.path(), cwd);
			if (entry.is_directory())
				continue;
			if (!fs::exists(fixture / name) || read_file(entry.path()) != read_file(fixture / name))
				r.effect.written.insert(name.string());
		}
		const std::string &out = r.outcome.out;
		r.effect.audio_out = out.rfind("ID3", 0) == 0 || (!out.empty() && static_cast<unsigned char>(out[0]) == 0xFF);
		return r;
	}

	// Where lame stopped at its reading of the call, or answered it without encoding.
	static bool lame_alone(const Ran &lame)
	{
		const std::string &err = lame.outcome.err;
		const bool refused = err.find("excess arg") != std::string::npos ||
		                     err.find("unrecognized option") != std::string::npos ||
		                     err.find("usage: lame") != std::string::npos;
		const bool answered = lame.effect.written.empty() && lame.effect.encodings.empty() &&
		                      !lame.effect.audio_out && lame.outcome.exited(0);
		return refused || answered;
	}

	// Empty when kelpa read the call as lame does; else what differs.
	std::string judge(const Args &call)
	{
		const Ran lame = in_fixture(LAME, call, dir / "lame", fs::path(LAME).parent_path());
		fs::remove(dir / "got");
		const Ran kelpa = in_fixture(kelpa_bin / "lame", call, dir / "kelpa", kelpa_bin.string() + ":" + fake_bin.string());
		const std::optional<Args> got = recorded_arguments(dir / "got");
		if (!got) {
			// kelpa's own refusals: input and output one file, where lame must not have encoded
			// either, or an output that holds audio, which lame wrote over.
			const bool same_file = !lame.outcome.exited(0) && lame.effect.written.empty();
			const bool over_audio = kelpa.outcome.err.find(" audio; not written over") != std::string::npos &&
			                        std::any_of(lame.effect.written.begin(), lame.effect.written.end(),
			                                    [this](const std::string &name) { return fs::exists(fixture / name); });
			if (!kelpa.outcome.exited(refused) || !(same_file || over_audio))
				return "kelpa ran no lame: " + kelpa.outcome.err;
			return {};
		}
		// Every file of the fixture holds audio: kelpa must not let lame write over one.
		for (const std::string &name : lame.effect.written)
			if (fs::exists(fixture / name))
				return "lame wrote over " + name + ", which holds audio, and kelpa let it run";
		if (lame_alone(lame) && *got != call)
			return "lame takes this call alone, but it got " + ::testing::PrintToString(*got);
		const Ran replay = in_fixture(LAME, *got, dir / "replay", fs::path(LAME).parent_path());
		if (!(replay.effect == lame.effect))
			return "lame got " + ::testing::PrintToString(*got) + ": status " +
			       std::to_string(replay.effect.wait_status) + ", " + replay.effect.encodings + "; on the call itself: status " +
			       std::to_string(lame.effect.wait_status) + ", " + lame.effect.encodings + "\n" +
			       lame.outcome.err.substr(0, 400);
		return {};
	}

	Args generate(std::mt19937 &rng) const
	{
		const auto pick = [&rng](const auto &from) { return from[rng() % from.size()]; };
		// Values that lame itself refuses for how to encode kelpa does not weigh: it replaces them.
		static const std::map<std::string, std::vector<Args>> only = {
			{"-m", {{"j"}, {"s"}, {"m"}}}, {"-e", {{"n"}, {"c"}}}, {"--buffer-constraint", {{"strict"}, {"maximum"}}},
			{"--preset", {{"standard"}, {"128"}, {"fast", "extreme"}, {"cbr", "192"}, {"help"}}},
			{"--alt-preset", {{"standard"}, {"medium"}}}, {"--freeformat", {{"-b", "128"}}},
			// The folder that holds audio lame would name, none, one that is not there.
			{"--out-dir", {{"o"}, {""}, {"x"}}}, {"--nogapout", {{"o"}, {""}}},
		};
		// Nor numbers out of their range (0 where lame wants a frequency, a compression ratio below
		// 1), or not finite (lame 3.100 aborts on --scale inf).
		static const std::set<std::string> ranged = {"--lowpass", "--lowpass-width", "--highpass",
		                                             "--highpass-width", "--comp", "--scale", "--scale-l",
		                                             "--scale-r"};
		static const std::set<std::string> out_of_range = {"0", "inf", ".5", "-5", "-0.5", "-2"};
		static const std::vector<std::string> names = {"in.wav", "a.wav", "out.mp3", "b.mp3", "-", "in.wav"};
		static const std::vector<std::string> good = {"5", "2", "44.1", "128", "0"};
		static const std::vector<std::string> non_numeric = {"x", "", "-", "+", ".", "e5", " ", "inf", ".5",
		                                                     "5x", "0x10", "in.wav", "out.mp3"};
		static const std::vector<std::string> signed_values = {"-5", "+5", "-0.5", "-2", "+128"};
		static const std::vector<std::string> probes = {"--version", "--help", "--usage", "--longhelp",
		                                                "--license", "--genre-list", "-?"};
		static const std::vector<std::string> strangers = {"--", "--bogus", "-K", "-yS", "---tt", "-hK"};
		std::vector<Args> items;  // a name, an option with what follows it
		const std::size_t count = 1 + rng() % 5;
		while (items.size() < count) {
			const auto kind = rng() % 20;
			if (kind < 6) {
				items.push_back({pick(names)});
			} else if (kind == 6) {
				items.push_back({rng() % 3 == 0 ? pick(probes) : pick(strangers)});
			} else if (kind == 7 && !items.empty()) {
				items.push_back(pick(items));  // a repeat
			} else {
				const std::string option = pick(options);
				if (option == "--debug-file")
					continue;  // it writes elsewhere
				if (only.count(option) != 0) {
					items.push_back(concat({option}, pick(only.at(option))));
					continue;
				}
				std::string value;
				switch (rng() % 4) {
				case 0: break;  // missing: what follows is a name, an option or nothing
				case 1: value = pick(good); break;
				case 2: value = pick(non_numeric); break;
				default: value = pick(signed_values); break;
				}
				if (ranged.count(option) != 0 && out_of_range.count(value) != 0)
					value = "+5";
				if (option[1] != '-' && rng() % 2 == 0 && !value.empty())
					items.push_back({option + value});  // glued: -V5, -bx, -V-2
				else if (rng() % 4 != 0)
					items.push_back({option, value});
				else
					items.push_back({option});
			}
		}
		Args call;
		for (const Args &item : items)
			call.insert(call.end(), item.begin(), item.end());
		return call;
	}

	// The call without one argument or another, as long as it still fails.
	Args shrink(Args call)
	{
		for (std::size_t i = 0; i < call.size();) {
			Args shorter = call;
			shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
			if (!judge(shorter).empty())
				call = shorter;
			else
				i++;
		}
		return call;
	}
};

TEST_F(LameReadingProperty, KelpaReadsEachCallAsLameDoes)
{
	// The two calls that started it, then the generated ones.
	const std::vector<Args> first = {{"-V", "in.wav", "out.mp3"}, {"-b", "x", "in.wav", "out.mp3"}};
	const unsigned seed = 35;
	// Under qemu-user, where each program costs some 30 ms to start, and under the sanitizers, which
	// look for faults of memory in a reading that the fuzz targets seek far more widely: the first
	// calls of the same sequence; the plain build runs them all.
#ifdef KELPA_EMULATED
	const bool sampled = true;
#else
	const bool sampled = kelpa_sanitized();
#endif
	const int count = sampled ? 100 : 400;
	if (sampled)
		std::cout << "[   NOTE   ] the first 100 of the 400 generated calls (under qemu-user or the sanitizers): the "
		             "plain build runs them all\n";
	std::mt19937 rng(seed);
	for (int index = -static_cast<int>(first.size()); index < count; index++) {
		const Args call = index < 0 ? first[static_cast<std::size_t>(index + static_cast<int>(first.size()))]
		                            : generate(rng);
		const std::string fault = judge(call);
		if (fault.empty())
			continue;
		const Args smallest = shrink(call);
		ADD_FAILURE() << "seed " << seed << ", call " << index << ": " << ::testing::PrintToString(call)
		              << "\nthe smallest that fails: " << ::testing::PrintToString(smallest) << "\n"
		              << judge(smallest);
		return;
	}
}

}  // namespace
