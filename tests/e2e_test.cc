// End-to-end: the built kelpa, run through the real /bin/sh with a stand-in lame.
#include <algorithm>
#include <csignal>
#include <iostream>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run.h"

namespace {

// A PATH value from entries such as "first::/usr/bin": each relative entry a directory in
// base; an empty entry (the current directory) and an absolute one as they are.
std::string path_value(const fs::path &base, std::string_view entries)
{
	std::string path;
	for (;;) {
		const std::size_t colon = entries.find(':');
		const std::string_view entry = entries.substr(0, colon);
		path += entry.empty() || entry[0] == '/' ? std::string(entry) : (base / entry).string();
		if (colon == std::string_view::npos)
			return path;
		path += ':';
		entries.remove_prefix(colon + 1);
	}
}

// A scratch directory holding a copy of kelpa, and a bin directory whose lame is the stand-in.
class Kelpa : public ::testing::Test {
protected:
	ScratchDir scratch;
	const fs::path &dir = scratch.path();
	fs::path bin = dir / "bin", tools = dir / "tools", work = dir / "work";
	fs::path log = dir / "lame.args";
	std::vector<std::string> extra_env;

	void SetUp() override
	{
		// kelpa refuses a options file that others may write: the tests' files
		// must not be, whatever umask the tests were started with.
		umask(022);
		fs::create_directories(bin);
		fs::create_directories(tools);
		fs::create_directories(work);
		// Copies, not links into the build tree: a test may run them as another
		// user, who need not be able to enter the checkout.
		fs::copy_file(FAKE_LAME, bin / "lame");
		fs::copy_file(KELPA, tools / "kelpa");
	}

	// Runs kelpa from the work directory, started as argv0 (by default the copy in tools/).
	Launch launch(const Args &args, const std::string &argv0 = "") const
	{
		Launch l;
		l.program = tools / "kelpa";
		l.argv = concat({argv0.empty() ? l.program.string() : argv0}, args);
		l.env = {"PATH=" + bin.string() + ":/usr/bin:/bin", "FAKE_LAME_LOG=" + log.string()};
		l.env.insert(l.env.end(), extra_env.begin(), extra_env.end());
		l.cwd = work;
		return l;
	}

	Outcome kelpa(const Args &args, const std::string &argv0 = "")
	{
		return run(launch(args, argv0), dir);
	}

	std::optional<Args> lame_args() const { return recorded_arguments(log); }

	// The options line of the kelpa.cfg beside kelpa; none for an empty line.
	void set_options(const std::string &line) const
	{
		fs::remove(tools / "kelpa.cfg");
		if (!line.empty())
			write_file(tools / "kelpa.cfg", line + "\n");
	}

	// Started by bare name, as when found along PATH: kelpa.cfg is looked for in the
	// work directory first, then along PATH, here bin/ and then paths.
	Outcome kelpa_by_bare_name(const Args &args, const std::vector<fs::path> &paths = {})
	{
		Launch l = launch(args, "kelpa");
		for (const fs::path &p : paths)
			l.env[0] += ":" + p.string();
		return run(l, dir);
	}
};

TEST_F(Kelpa, NoArgumentsPrintsUsageAndRunsNothing)
{
	write_file(tools / "kelpa.cfg", "-V 0\n");
	const Outcome o = kelpa({});
	EXPECT_TRUE(o.exited(0));
	EXPECT_EQ(o.err, "kelpa <infile> [outfile]\nencodes with LAME using --alt-preset standard\n");
	EXPECT_EQ(o.out, "");
	EXPECT_FALSE(lame_args());
}

struct Selection {
	Args args;
	Args lame;  // what lame receives after the options
	std::string echo;
};

TEST_F(Kelpa, OptionsAreDroppedAndTheCommandIsEchoed)
{
	const Selection cases[] = {
		{{"in.wav", "out.mp3"}, {"in.wav", "out.mp3"}, "in.wav out.mp3"},
		{{"-b", "192", "in.wav", "out.mp3"}, {"in.wav", "out.mp3"}, "in.wav out.mp3"},
		{{"in.wav", "--preset", "-q", "2", "-"}, {"in.wav", "2"}, "in.wav 2"},
		{{"in.wav"}, {"in.wav"}, "in.wav "},
		{{"/music/in.wav", "/music/out.mp3"}, {"/music/in.wav", "/music/out.mp3"},
		 "/music/in.wav /music/out.mp3"},
		{{"", "out.mp3"}, {"", "out.mp3"}, "'' out.mp3"},
		{{"-b", "", "x.wav", "y.mp3"}, {"x.wav", "y.mp3"}, "x.wav y.mp3"},
	};
	for (const Selection &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.args));
		fs::remove(log);
		const Outcome o = kelpa(c.args);
		EXPECT_TRUE(o.exited(0));
		EXPECT_EQ(o.err, "Calling lame with parameters: --alt-preset standard " + c.echo + "\n");
		EXPECT_EQ(lame_args(), concat(default_options, c.lame));
	}
}

TEST_F(Kelpa, NoInputNameIsRefused)
{
	for (const Args &args : {Args{"-b", "192"}, Args{"-v"}, Args{"-", "--", "-f", "x"}}) {
		SCOPED_TRACE(::testing::PrintToString(args));
		const Outcome o = kelpa(args);
		EXPECT_TRUE(o.exited(2));
		EXPECT_EQ(o.err, "kelpa: no input file given\n");
		EXPECT_FALSE(lame_args());
	}
}

// Each of these would run "touch canary" if the shell read it as syntax.
const std::string hostile_names[] = {
	"my song.wav",
	"$(touch canary).wav",
	"`touch canary`.wav",
	"a;touch canary",
	"a&touch canary&",
	"a|touch canary",
	"a\ntouch canary\n",
	"it's'; touch canary; '",
	"\"; touch canary; \"",
	"a\\'; touch canary #",
	"$HOME ~ * ? [a] {a,b} <x >y",
	"\tleading tab and trailing blank ",
	"Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga \xF0\x9F\x8E\xB5.wav",
	"invalid \xFF\xFE\xC3 utf-8",
	"!#%^()=+,:@[]{}",
	// Each closes, or opens, what an options line may have left open in some shell's reading (a
	// quote of each kind, ANSI-C's $'...', a backquote, $(, ${, an escape, a comment).
	";touch canary #",
	"';touch canary #",
	"\";touch canary #",
	"`;touch canary #`",
	");touch canary #",
	"};touch canary #",
	"\\';touch canary #",
	"$';touch canary #",
	"$'\\';touch canary #'",
	"\\\";touch canary;\"",
	"'\"$(touch canary)\"'",
	"#\ntouch canary\n",
	"\\\ntouch canary\n",
	// A line that ends an array subscript mksh reads on into (over the quote), as its own command.
	"a\n;touch canary #",
	"* $(",
	"'a'\"b\"`c`$'d'",
};

// An executable file in the work directory, which touches the canary when it runs.
fs::path plant_script(const fs::path &work)
{
	const fs::path script = work / "run.sh";
	write_file(script, "#!/bin/sh\ntouch canary\n");
	fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
	return script;
}

// Names that run, where a command word would be: the script by path (relative and absolute), and
// commands that run or remove what follows them (sh, rm), each before the script.
Args attackers_names(const fs::path &work)
{
	return {"sh", "./run.sh", "rm", (work / "run.sh").string(), "./run.sh"};
}

// What a name run as a command leaves: the canary, or the script removed.
bool attack_shows(const fs::path &work)
{
	return fs::exists(work / "canary") || !fs::exists(work / "run.sh");
}

// The hostile names and the attacker's, for names placed in work.
Args all_hostile_names(const fs::path &work)
{
	return concat(Args(std::begin(hostile_names), std::end(hostile_names)), attackers_names(work));
}

TEST_F(Kelpa, AnyFileNameArrivesByteForByte)
{
	plant_script(work);
	for (const std::string &name : all_hostile_names(work)) {
		SCOPED_TRACE(::testing::PrintToString(name));
		fs::remove(log);
		const Outcome o = kelpa({name, name + ".mp3"});
		EXPECT_TRUE(o.exited(0));
		EXPECT_EQ(lame_args(), concat(default_options, {name, name + ".mp3"}));
		EXPECT_FALSE(attack_shows(work));
	}
}

// Options lines of every kind: plain ones, which run without the shell, and
// lines with shell syntax, which run through it.
const std::string options_lines[] = {
	"-V 2 --tt \"My Title\"",
	"  -V 2\t--tt=a\"b c\"d   ",
	"--tt '' --ta \"\" -b 320",
	"--tc 'ripped: 100% (no cue)' --tt \"it's\" --ta 'say \"hi\"'",
	"--tt 'x'\"y\"z''\"\"\t''",
	"--tt \"Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga\" --tc '\xFF\xFE'",
	"--tt \"$FAKE_LAME_LOG\" --ta $HOME --tc `echo a  b`",
	"--tt ~ --ta {a,b} --tc * --tg [x]",
	"--tt a\\ b --ta \"\\$HOME\" --tc 'a\\'",
	"-V 2 2>&1 >/dev/null",
};

// Pasted after "lame " into a shell, the echoed text does what kelpa ran.
TEST_F(Kelpa, EchoLineIsTheCommandThatRuns)
{
	const std::string prefix = "Calling lame with parameters: ";
	std::vector<std::pair<std::string, std::string>> cases;  // options line, input name
	for (const std::string &name : hostile_names)
		cases.emplace_back("", name);
	for (const std::string &line : options_lines)
		cases.emplace_back(line, "it's here.wav");
	for (const auto &[line, name] : cases) {
		SCOPED_TRACE(::testing::PrintToString(line + " | " + name));
		set_options(line);
		fs::remove(log);
		const Outcome o = kelpa({name, "out.mp3"});
		ASSERT_EQ(o.err.compare(0, prefix.size(), prefix), 0) << o.err;
		const auto kelpa_ran = lame_args();
		ASSERT_TRUE(kelpa_ran);
		fs::remove(log);
		const std::string echoed = o.err.substr(prefix.size(), o.err.size() - prefix.size() - 1);
		Launch shell = launch({});
		shell.program = "/bin/sh";
		shell.argv = {"sh", "-c", "lame " + echoed};
		EXPECT_TRUE(run(shell, dir).exited(0));
		EXPECT_EQ(lame_args(), kelpa_ran);
	}
}

TEST_F(Kelpa, ParametersTextIsUsedVerbatim)
{
	write_file(tools / "kelpa.cfg", "-V 2 --tt \"My Title\" --ta 'A \"B\"' >lame.out\r\nsecond line\n");
	extra_env = {"FAKE_LAME_SAY=encoded"};
	const Outcome o = kelpa({"-b", "320", "in.wav", "out.mp3"});
	EXPECT_TRUE(o.exited(0));
	EXPECT_EQ(o.err, "Calling lame with parameters: -V 2 --tt \"My Title\" --ta 'A \"B\"' >lame.out "
	                 "in.wav out.mp3\nencoded\n");
	EXPECT_EQ(lame_args(), (Args{"-V", "2", "--tt", "My Title", "--ta", "A \"B\"", "in.wav", "out.mp3"}));
	EXPECT_EQ(read_file(work / "lame.out"), "encoded\n");
}

struct Lookup {
	const char *what;
	std::string argv0;  // relative to the scratch directory unless bare
	std::vector<std::pair<std::string, std::string>> files;  // path in scratch -> contents; "/" ends a directory
	std::string path;  // PATH after the stand-in's directory
	Args options;
};

TEST_F(Kelpa, OptionsFileIsLookedForBesideTheProgramOrAlongPath)
{
	const Lookup cases[] = {
		{"beside the program", "tools/kelpa", {{"tools/kelpa.cfg", "-b 1\n"}}, "", {"-b", "1"}},
		{"only beside the program when a directory is given", "tools/kelpa",
		 {{"work/kelpa.cfg", "-b 1\n"}, {"path/kelpa.cfg", "-b 2\n"}}, "path", default_options},
		{"extension replaced, not appended to", "tools/kelpa.x86",
		 {{"tools/kelpa.cfg", "-b 1\n"}, {"tools/kelpa.x86.cfg", "-b 2\n"}}, "", {"-b", "1"}},
		{"a dot in the directory is no extension", "tools/my.dir/kelpa",
		 {{"tools/my.dir/kelpa.cfg", "-b 1\n"}, {"tools/my.cfg", "-b 2\n"}}, "", {"-b", "1"}},
		{"bare name: current directory first", "kelpa",
		 {{"work/kelpa.cfg", "-b 1\n"}, {"path/kelpa.cfg", "-b 2\n"}}, "path", {"-b", "1"}},
		{"bare name: then along PATH in order", "kelpa",
		 {{"path/kelpa.cfg", "-b 2\n"}, {"later/kelpa.cfg", "-b 3\n"}}, "nothing:path:later", {"-b", "2"}},
		{"bare name: the first entry found ends the search", "kelpa",
		 {{"work/kelpa.cfg/", ""}, {"path/kelpa.cfg", "-b 2\n"}}, "path", default_options},
		{"bare name: nothing anywhere", "kelpa", {}, "path", default_options},
		{"renamed copy reads its own file", "kelpa-fast",
		 {{"work/kelpa.cfg", "-b 1\n"}, {"work/kelpa-fast.cfg", "-b 9\n"}}, "", {"-b", "9"}},
		{"a lame- name without its own file reads kelpa's beside it", "tools/lame-kelpa",
		 {{"tools/kelpa.cfg", "-b 1\n"}, {"work/lame-kelpa.cfg", "-b 2\n"}}, "", {"-b", "1"}},
		{"a lame- name with its own file keeps it", "tools/lame-eac",
		 {{"tools/kelpa.cfg", "-b 1\n"}, {"tools/lame-eac.cfg", "-b 9\n"}}, "", {"-b", "9"}},
		{"kelpa's file only beside it", "tools/lame-kelpa", {{"work/kelpa.cfg", "-b 1\n"}}, "", default_options},
		{"bare lame- name: kelpa's file along PATH", "lame-kelpa",
		 {{"path/kelpa.cfg", "-b 2\n"}, {"later/lame-kelpa.cfg", "-b 3\n"}}, "path:later", {"-b", "3"}},
		{"bare lame- name: its own first, then kelpa's, each where the search finds it", "lame-kelpa",
		 {{"path/kelpa.cfg", "-b 2\n"}}, "path", {"-b", "2"}},
		{"lame itself shares nothing", "tools/lame", {{"tools/kelpa.cfg", "-b 1\n"}}, "", default_options},
		{"empty first line gives the default", "tools/kelpa", {{"tools/kelpa.cfg", "\r\n-b 1\n"}}, "",
		 default_options},
		{"empty file gives the default", "tools/kelpa", {{"tools/kelpa.cfg", ""}}, "", default_options},
		{"byte-order mark dropped, blanks kept", "tools/kelpa",
		 {{"tools/kelpa.cfg", "\xEF\xBB\xBF-b 1  \r\r\n"}}, "", {"-b", "1"}},
		{"UTF-16, as Windows PowerShell saves it", "tools/kelpa",
		 {{"tools/kelpa.cfg", utf16_file(u"-V 0 --tt \"Bj\u00F6rk\"\r\n-b 1\r\n")}}, "",
		 {"-V", "0", "--tt", "Bj\xC3\xB6rk"}},
		{"UTF-16, big-endian", "tools/kelpa", {{"tools/kelpa.cfg", utf16_file(u"-b 1\n", true)}}, "", {"-b", "1"}},
	};
	for (const Lookup &c : cases) {
		SCOPED_TRACE(c.what);
		ScratchDir fresh;
		for (const auto &[path, contents] : c.files) {
			const fs::path where = fresh.path() / path;
			fs::create_directories(where.parent_path());
			if (path.back() != '/')
				write_file(where, contents);
		}
		fs::create_directories(fresh.path() / "work");
		fs::create_directories(fresh.path() / "tools/my.dir");
		const bool bare = c.argv0.find('/') == std::string::npos;
		Launch l = launch({"in.wav", "out.mp3"});
		l.program = bare ? fs::path(KELPA) : fresh.path() / c.argv0;
		if (!bare)
			fs::copy_file(KELPA, l.program);
		l.argv[0] = bare ? c.argv0 : l.program.string();
		l.cwd = fresh.path() / "work";
		l.env[0] = "PATH=" + bin.string() + (c.path.empty() ? "" : ":" + path_value(fresh.path(), c.path));
		fs::remove(log);
		EXPECT_TRUE(run(l, fresh.path()).exited(0));
		EXPECT_EQ(lame_args(), concat(c.options, {"in.wav", "out.mp3"}));
	}
}

// Without the refusal, each of these output names would run "touch canary".
TEST_F(Kelpa, ParametersThatWouldCaptureTheNamesAreRefused)
{
	const std::string run_canary = "\ntouch canary\n#";
	const std::pair<std::string, std::string> cases[] = {
		{"-V 2 --tt 'open", run_canary},
		{"--tt \"open", "x\"" + run_canary},
		{"--tt `echo #", "x`" + run_canary},
		{"--tt $(echo #", "x\n);touch canary\n#"},
		{"-V 2 # comment", run_canary},
		{"-V 2\t# best quality", run_canary},
		{"-V 2 \\", run_canary},
		// Cut at the NUL, the line would be another one: UTF-16 without its byte-order mark, say.
		{std::string("-V 2 --tt \"a\0\"", 14), run_canary},
		{utf16_file(u"-V 2").substr(2), run_canary},
	};
	for (const auto &[text, name] : cases) {
		SCOPED_TRACE(text);
		write_file(tools / "kelpa.cfg", text + "\n");
		const Outcome o = kelpa({"in.wav", name});
		EXPECT_TRUE(o.exited(2));
		EXPECT_EQ(o.err.rfind("kelpa: " + (tools / "kelpa.cfg").string() + ": ", 0), 0u) << o.err;
		EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
		EXPECT_FALSE(lame_args());
		EXPECT_FALSE(fs::exists(work / "canary"));
	}
}

// A line that ends where a command word or a redirection's target goes would run the input, or
// empty it: an executable input, sh and a script, rm and the script. One message, status 2,
// nothing runs, and the input stays whole.
TEST_F(Kelpa, LineThatLeavesNoCommandForTheNamesIsRefused)
{
	const std::string endings[] = {"-V 2;", "-V 2 &", "-V 2 &&", "-V 2 ||", "-V 2 |", "-V 2 |&", "-V 2; !",
	                               "-V 2; time", "-V 2; x=1", "-V 2 >", "-V 2 2>>", "-V 2 <", "-V 2; {",
	                               "-V 2; if true; then"};
	const Args pairs[] = {{"./run.sh"}, {"sh", "./run.sh"}, {"rm", "./run.sh"}, {(work / "run.sh").string()},
	                      {"run.sh", "out.mp3"}};
	for (const std::string &line : endings) {
		set_options(line);
		for (const Args &names : pairs) {
			SCOPED_TRACE(line + " " + ::testing::PrintToString(names));
			const fs::path script = plant_script(work);
			const Outcome o = kelpa(names);
			EXPECT_TRUE(o.exited(2));
			EXPECT_EQ(o.err.rfind("kelpa: " + (tools / "kelpa.cfg").string() + ": the line ends ", 0), 0u) << o.err;
			EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
			EXPECT_FALSE(lame_args());
			EXPECT_FALSE(attack_shows(work));
			EXPECT_EQ(read_file(script), "#!/bin/sh\ntouch canary\n");
		}
	}
}

// The same endings with a command to take the names run, the names its last arguments.
TEST_F(Kelpa, LineEndingInACommandGivesItTheNames)
{
	const std::string lines[] = {"-V 9 >/dev/null; lame -V 2", "-V 9 >/dev/null || true; lame -V 2",
	                             "-V 9 >/dev/null && lame -V 2", "-V 9 >/dev/null; x=1 lame -V 2", "-V 9 >/dev/null; ! lame -V 2",
	                             "-V 9 >/dev/null; { :; }; lame -V 2"};
	plant_script(work);
	for (const std::string &line : lines) {
		SCOPED_TRACE(line);
		set_options(line);
		fs::remove(log);
		kelpa({"sh", "./run.sh"});
		EXPECT_EQ(lame_args(), (Args{"-V", "2", "sh", "./run.sh"}));
		EXPECT_FALSE(attack_shows(work));
	}
}

TEST_F(Kelpa, CommandLongerThanTheShellTakesIsRefused)
{
	// Linux takes one exec argument of at most 32 pages, its NUL included; the shell may be given
	// the script after "exec ". Each name is an argument of its own, the script's names apart.
	const std::size_t limit = 32 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) - 1 - 5;
	const std::string fits(limit, 'a');

	for (const std::string &options : {std::string(), std::string("--tt \"$FAKE_LAME_EXIT\"")}) {
		SCOPED_TRACE(options);
		set_options(options);
		fs::remove(log);
		EXPECT_TRUE(kelpa({"in.wav", fits}).exited(0));
		const auto args = lame_args();
		EXPECT_TRUE(args && args->back() == fits);
		fs::remove(log);
		const Outcome o = kelpa({"in.wav", fits + "a"});
		EXPECT_TRUE(o.exited(2));
		EXPECT_EQ(o.err.rfind("kelpa: lame: command too long: ", 0), 0u) << o.err.substr(0, 80);
		EXPECT_FALSE(lame_args());
	}
}

TEST_F(Kelpa, EncoderExitStatusComesThrough)
{
	for (const int status : {0, 1, 3, 127, 255}) {
		SCOPED_TRACE(status);
		extra_env = {"FAKE_LAME_EXIT=" + std::to_string(status)};
		EXPECT_TRUE(kelpa({"in.wav"}).exited(status));
	}
}

// kelpa becomes lame: its caller sees lame's own ending, a core dump included.
TEST_F(Kelpa, EncoderKilledBySignalEndsKelpaByIt)
{
	for (const int signal : {SIGSEGV, SIGTERM, SIGKILL, SIGABRT}) {
		SCOPED_TRACE(signal);
		extra_env = {"FAKE_LAME_SIGNAL=" + std::to_string(signal)};
		EXPECT_TRUE(kelpa({"in.wav"}).killed_by(signal));
	}
}

struct Identity {
	const char *what;
	std::string options;  // empty: no kelpa.cfg
	Args lame;
};

// To its caller kelpa is lame: the process it started, signals it and waits for, is lame's.
TEST_F(Kelpa, LameRunsInKelpasOwnProcess)
{
	const Identity cases[] = {
		{"the default options", "", concat(default_options, {"in.wav", "out.mp3"})},
		{"plain options", "-V 2 --tt \"My Title\" --tc 'ripped: 100% (no cue)'",
		 {"-V", "2", "--tt", "My Title", "--tc", "ripped: 100% (no cue)", "in.wav", "out.mp3"}},
		{"one command through the shell", "-V 2 --tt \"$FAKE_LAME_EXIT\" 2>&1 >|/dev/null <&0",
		 {"-V", "2", "--tt", "0", "in.wav", "out.mp3"}},
		{"a substitution of several commands", "--tt \"$(echo a; echo b | tr b c)\"",
		 {"--tt", "a\nc", "in.wav", "out.mp3"}},
	};
	const fs::path pid_file = dir / "lame.pid", ready = dir / "lame.ready";
	for (const Identity &c : cases) {
		SCOPED_TRACE(c.what);
		set_options(c.options);
		fs::remove(ready);
		extra_env = {"FAKE_LAME_PID=" + pid_file.string(), "FAKE_LAME_WAIT=" + ready.string(),
		             "FAKE_LAME_EXIT=0"};
		Launch l = launch({"in.wav", "out.mp3"});
		l.own_group = true;
		const pid_t pid = start(l, dir / "out", dir / "err");
		ASSERT_TRUE(wait_for(ready));
		EXPECT_EQ(read_file(pid_file), std::to_string(pid));
		EXPECT_EQ(lame_args(), c.lame);
		// Ctrl-C at a terminal reaches the whole foreground group.
		kill(-pid, SIGINT);
		EXPECT_TRUE(finish(pid, dir / "out", dir / "err").killed_by(SIGINT));
	}
}

TEST_F(Kelpa, SeveralCommandsAllRunThroughTheShell)
{
	write_file(tools / "kelpa.cfg", "-V 9 >/dev/null; touch first; lame -V 2\n");
	extra_env = {"FAKE_LAME_EXIT=6"};
	const Outcome o = kelpa({"in.wav"});
	EXPECT_TRUE(o.exited(6));
	EXPECT_TRUE(fs::exists(work / "first"));
	EXPECT_EQ(lame_args(), (Args{"-V", "2", "in.wav"}));
}

struct Unrunnable {
	const char *what;
	std::string options;
	bool present;  // a lame without execute permission lies on PATH
	int status;
	std::string message;  // kelpa's own; "@" stands for the path of that lame
};

// As env, nice and xargs do: 127 for a program not found, 126 for one found that cannot run.
// kelpa says so itself, options through the shell or not, and runs nothing: the shell is never
// left to look lame up, where it could find what kelpa passed over.
TEST_F(Kelpa, LameNotFoundOrNotRunnable)
{
	const std::string shell_options = "--tt \"$FAKE_LAME_LOG\"";
	const Unrunnable cases[] = {
		{"not found", "", false, 127, "kelpa: lame: not found\n"},
		{"not executable", "", true, 126, "kelpa: @: Permission denied\n"},
		{"not found, options for the shell", shell_options, false, 127, "kelpa: lame: not found\n"},
		{"not executable, options for the shell", shell_options, true, 126, "kelpa: @: Permission denied\n"},
	};
	for (const Unrunnable &c : cases) {
		SCOPED_TRACE(c.what);
		set_options(c.options);
		fs::remove_all(bin);
		fs::create_directories(bin);
		if (c.present)
			write_file(bin / "lame", "#!/bin/sh\n");
		Launch l = launch({"in.wav"});
		l.env[0] = "PATH=" + bin.string();
		const Outcome o = run(l, dir);
		EXPECT_TRUE(o.exited(c.status));
		// The status is the failure's, not that of writing the message (to a full disk here).
		int status = 0;
		waitpid(start(l, dir / "out", "/dev/full"), &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status);
		std::string message = c.message;
		if (const std::size_t at = message.find('@'); at != std::string::npos)
			message.replace(at, 1, (bin / "lame").string());
		EXPECT_EQ(o.err, message);
	}
}

struct Beside {
	const char *what;
	std::string options;
	bool lame_on_path;  // a lame on PATH too, which ends with 42
	bool by_link;       // kelpa started through a symbolic link in another directory
	int status;
	Args lame;  // what the stand-in beside kelpa gets, if it runs
};

// Where PATH holds no lame, kelpa runs the one beside its own file (links followed),
// by its path, echoing the same line; a lame on PATH comes first.
TEST_F(Kelpa, LameBesideKelpaWhenPathHasNone)
{
	const std::string shell = "-V 2 --tt \"$FAKE_LAME_EXIT\"";
	const Beside cases[] = {
		{"plain options", "", false, false, 0, concat(default_options, {"in.wav", "out.mp3"})},
		{"through the shell", shell, false, false, 0, {"-V", "2", "--tt", "0", "in.wav", "out.mp3"}},
		{"started through a link", "", false, true, 0, concat(default_options, {"in.wav", "out.mp3"})},
		{"a lame on PATH", "", true, false, 42, {}},
		{"a lame on PATH, through the shell", shell, true, false, 42, {}},
	};
	fs::copy_file(FAKE_LAME, tools / "lame");
	fs::create_directories(dir / "links");
	fs::create_symlink(tools / "kelpa", dir / "links/kelpa");
	extra_env = {"FAKE_LAME_EXIT=0"};
	for (const Beside &c : cases) {
		SCOPED_TRACE(c.what);
		set_options(c.options);
		fs::remove(log);
		fs::remove_all(bin);
		fs::create_directories(bin);
		if (c.lame_on_path) {
			write_file(bin / "lame", "#!/bin/sh\nexit 42\n");
			fs::permissions(bin / "lame", fs::perms::owner_all);
		}
		Launch l = launch({"-b", "128", "in.wav", "out.mp3"});
		if (c.by_link)
			l.program = l.argv[0] = (dir / "links/kelpa").string();
		l.env[0] = "PATH=" + bin.string();
		const Outcome o = run(l, dir);
		EXPECT_TRUE(o.exited(c.status)) << o.err;
		EXPECT_EQ(o.err, "Calling lame with parameters: " + (c.options.empty() ? "--alt-preset standard" : c.options) +
		                     " in.wav out.mp3\n");
		if (c.lame.empty()) {
			EXPECT_FALSE(lame_args());
		} else {
			EXPECT_EQ(lame_args(), c.lame);
		}
	}
}

TEST_F(Kelpa, EchoComesFirstAndLameKeepsTheStandardStreams)
{
	extra_env = {"FAKE_LAME_SAY=lame speaking"};
	const Outcome o = kelpa({"in.wav", "out.mp3"});
	EXPECT_EQ(o.out, "lame speaking\n");
	EXPECT_EQ(o.err, "Calling lame with parameters: --alt-preset standard in.wav out.mp3\nlame speaking\n");
}

}  // namespace

namespace {

struct SameFile {
	const char *what;
	std::string output;  // beside in.wav in the work directory
	bool refused;
};

TEST_F(Kelpa, OutputThatIsTheInputIsRefused)
{
	const std::string audio(4096, 'w');
	write_file(work / "in.wav", audio);
	fs::create_hard_link(work / "in.wav", work / "hard.wav");
	fs::create_symlink("in.wav", work / "soft.mp3");
	write_file(work / "other.mp3", "");
	const SameFile cases[] = {
		{"same spelling", "in.wav", true},
		{"another spelling", "./in.wav", true},
		{"through a directory", "../work/in.wav", true},
		{"hard link", "hard.wav", true},
		{"symbolic link", "soft.mp3", true},
		{"another file", "other.mp3", false},
		{"not there yet", "new.mp3", false},
	};
	for (const SameFile &c : cases) {
		SCOPED_TRACE(c.what);
		fs::remove(log);
		const Outcome o = kelpa({"in.wav", c.output});
		if (c.refused) {
			EXPECT_TRUE(o.exited(2));
			EXPECT_EQ(o.err, "kelpa: " + c.output + ": input and output are the same file\n");
			EXPECT_FALSE(lame_args());
		} else {
			EXPECT_TRUE(o.exited(0));
			EXPECT_EQ(lame_args(), concat(default_options, {"in.wav", c.output}));
		}
		EXPECT_EQ(read_file(work / "in.wav"), audio);
	}
}

// How b.wav becomes lame's output: two WAVs given to kelpa, as a drop of both on it gives them,
// make the second the output; a name in the options line moves the caller's input there.
struct OutputWay {
	const char *what;
	bool cfg_in_work;  // the options file lies in the current directory, where anyone may leave one
	const char *cfg;
	Args args;
};

const OutputWay output_ways[] = {
	{"the caller's second name", false, "-V 2\n", {"a.wav", "b.wav"}},
	{"a name in the options line", false, "-V 2 a.wav\n", {"b.wav"}},
	{"a name in the current directory's options line", true, "-V 2 a.wav\n", {"b.wav"}},
};

// lame would write the MP3 over audio held in its output, however that output came about.
TEST_F(Kelpa, OutputThatHoldsAudioIsNotWrittenOver)
{
	write_file(work / "a.wav", "RIFF");
	for (const bool as_lame : {false, true}) {
		const std::string program = as_lame ? "lame-kelpa" : "kelpa";
		fs::copy_file(KELPA, bin / program, fs::copy_options::overwrite_existing);
		for (const OutputWay &way : output_ways) {
			const fs::path cfg = (way.cfg_in_work ? work : bin) / (program + ".cfg");
			write_file(cfg, way.cfg);
			for (const Held &c : held_cases) {
				SCOPED_TRACE(program + ", " + way.what + ", " + c.what);
				fs::remove(log);
				fs::remove(work / "b.wav");
				if (c.first_bytes)
					write_file(work / "b.wav", *c.first_bytes);
				Launch l = launch(way.args, program);
				l.program = bin / program;
				const Outcome o = run(l, dir);
				if (c.audio != nullptr) {
					EXPECT_TRUE(o.exited(2));
					EXPECT_EQ(o.err, "kelpa: b.wav: holds " + std::string(c.audio) + " audio; not written over\n");
					EXPECT_FALSE(lame_args());
				} else {
					EXPECT_TRUE(o.exited(0)) << o.err;
					EXPECT_EQ(lame_args(), (Args{"-V", "2", "a.wav", "b.wav"}));
				}
				EXPECT_EQ(c.first_bytes.has_value(), fs::exists(work / "b.wav"));
				if (c.first_bytes) {
					EXPECT_EQ(read_file(work / "b.wav"), *c.first_bytes);
				}
			}
			fs::remove(cfg);
		}
		write_file(bin / (program + ".cfg"), "-V 2\n");
	}
	// Read as lame reads it, "-" is standard output, not the file of that name.
	write_file(work / "-", held_cases[0].first_bytes.value());
	fs::remove(log);
	Launch l = launch({"a.wav", "-"}, "lame-kelpa");
	l.program = bin / "lame-kelpa";
	const Outcome o = run(l, dir);
	EXPECT_TRUE(o.exited(0)) << o.err;
	EXPECT_EQ(lame_args(), (Args{"-V", "2", "a.wav", "-"}));
}

// Whoever can leave an options file in the caller's folder must not turn the caller's WAV into
// lame's output: the line is read together with the names, as lame reads them.
struct ShiftedOutput {
	const char *cfg;
	Args args;
	const char *message;  // null: lame runs
};

TEST_F(Kelpa, OptionsLineCannotMoveTheInputIntoTheOutputsPlace)
{
	const std::string wav = held_cases[0].first_bytes.value();
	const ShiftedOutput cases[] = {
		{"-V 2 a.wav", {"in.wav"}, "kelpa: in.wav: holds WAV audio; not written over\n"},
		{"-V 2 -", {"in.wav"}, "kelpa: in.wav: holds WAV audio; not written over\n"},
		{"-V 2 ./in.wav", {"in.wav"}, "kelpa: in.wav: input and output are the same file\n"},
		// --nogapout takes the caller's input for its value, the output for lame.
		{"-V 2 --nogapout", {"in.wav", "new.mp3"}, "kelpa: in.wav: holds WAV audio; not written over\n"},
		{"-V 2 --tt", {"in.wav", "new.mp3"}, nullptr},
		{"-V 2 a.wav", {"in.mp3"}, nullptr},
		// A line that lame reads as no encoding at all: the caller's names are checked as given.
		{"-V 2 --bogus", {"in.mp3", "a.wav"}, "kelpa: a.wav: holds WAV audio; not written over\n"},
	};
	for (const std::string program : {"kelpa", "lame-kelpa"}) {
		fs::copy_file(KELPA, bin / program, fs::copy_options::overwrite_existing);
		for (const ShiftedOutput &c : cases) {
			SCOPED_TRACE(program + ", " + c.cfg);
			fs::remove(log);
			write_file(work / "a.wav", wav);
			write_file(work / "in.wav", wav);
			write_file(work / "in.mp3", "ID3");
			write_file(work / (program + ".cfg"), c.cfg + std::string("\n"));
			Launch l = launch(c.args, program);
			l.program = bin / program;
			const Outcome o = run(l, dir);
			if (c.message != nullptr) {
				EXPECT_TRUE(o.exited(2));
				EXPECT_EQ(o.err, c.message);
				EXPECT_FALSE(lame_args());
			} else {
				EXPECT_TRUE(o.exited(0)) << o.err;
				EXPECT_TRUE(lame_args());
			}
			EXPECT_EQ(read_file(work / "in.wav"), wav);
		}
		fs::remove(work / (program + ".cfg"));
	}
}

// Given no output, lame names one after the input, which may hold audio as well.
struct DerivedOutput {
	const char *program;
	Args args;
	const char *derived;  // the file that holds WAV audio
	bool refused;
	const char *cfg = "-V 2";
};

TEST_F(Kelpa, OutputThatLameNamesItselfIsCheckedToo)
{
	const std::string wav = held_cases[0].first_bytes.value();
	fs::create_directories(work / "x.d");
	fs::create_directories(work / "o");
	const DerivedOutput cases[] = {
		{"kelpa", {"in.wav"}, "in.mp3", true},
		{"lame-kelpa", {"in.wav"}, "in.mp3", true},
		{"lame-kelpa", {"IN.WAV"}, "IN.mp3", true},
		{"lame-kelpa", {"in.aiff"}, "in.mp3", true},
		{"kelpa", {"x.d/in"}, "x.d/in.mp3", true},
		{"kelpa", {"in.mp3"}, "in.mp3.mp3", true},
		{"kelpa", {"in.x"}, "in.x.mp3", true},
		{"kelpa", {".wav"}, ".wav.mp3", true},
		{"kelpa", {"x.d/.wav"}, "x.d/.mp3", true},
		{"kelpa", {"./.wav"}, "./.mp3", true},
		{"lame-kelpa", {"--out-dir", "o", ".wav"}, "o/.wav.mp3", true},
		{"lame-kelpa", {"--out-dir", "o", "x.d/.wav"}, "o/.mp3", true},
		{"lame-kelpa", {"--out-dir", "o", "x.d/in.wav"}, "o/in.mp3", true},
		{"lame-kelpa", {"--out-dir", "", "in.wav"}, "in.mp3", true},
		{"lame-kelpa", {"--nogap", "first.wav", "in.wav"}, "in.mp3", true},
		{"lame-kelpa", {"--nogapout", "o", "--nogap", "first.wav", "x.d/in.wav"}, "o/in.mp3", true},
		{"kelpa", {"in.m4a"}, "in.mp3", true},
		{"kelpa", {"in.mp3"}, "o/in.mp3", true, "--out-dir o"},
		{"kelpa", {"/in.wav"}, "in.mp3", true},  // lame names no folder for the root
		// Where lame decodes, it names a WAV.
		{"kelpa", {"song.mp3"}, "song.wav", true, "--decode"},
		{"kelpa", {"song.wav"}, "song.wav.wav", true, "--decode"},
		{"kelpa", {"x.d/in.mp3"}, "o/in.wav", true, "--decode --out-dir o"},
		{"lame-kelpa", {"--decode", "song.mp3"}, "song.wav", true},
		// Names lame does not give this input's MP3, or WAV.
		{"kelpa", {"song.mp3"}, "song.mp3.wav", false, "--decode"},
		{"kelpa", {"song.mp3"}, "song.wav", false},
		{"kelpa", {"in.x"}, "in.mp3", false},
		{"kelpa", {".wav"}, ".mp3", false},
		{"lame-kelpa", {"--out-dir", "o", "in.wav"}, "in.mp3", false},
		{"lame-kelpa", {"in.wav", "-"}, "in.mp3", false},
		{"lame-kelpa", {"-"}, "-.mp3", false},
	};
	for (const DerivedOutput &c : cases) {
		const std::string program = c.program;
		SCOPED_TRACE(program + " " + ::testing::PrintToString(c.args) + ", " + c.derived);
		fs::copy_file(KELPA, bin / program, fs::copy_options::overwrite_existing);
		write_file(bin / (program + ".cfg"), c.cfg + std::string("\n"));
		fs::remove(log);
		write_file(work / c.derived, wav);
		Launch l = launch(c.args, program);
		l.program = bin / program;
		const Outcome o = run(l, dir);
		if (c.refused) {
			EXPECT_TRUE(o.exited(2));
			EXPECT_EQ(o.err, "kelpa: " + std::string(c.derived) + ": holds WAV audio; not written over\n");
			EXPECT_FALSE(lame_args());
		} else {
			EXPECT_TRUE(o.exited(0)) << o.err;
			EXPECT_TRUE(lame_args());
		}
		EXPECT_EQ(read_file(work / c.derived), wav);
		fs::remove(work / c.derived);
	}
}

// Else kelpa.cfg, or the file lame opens, would take a closed descriptor, and what lame
// writes to standard error would land in it.
TEST_F(Kelpa, ClosedStandardStreamsAreFilledForLame)
{
	write_file(tools / "kelpa.cfg", "-V 2\n");
	const fs::path fds = dir / "lame.fds";
	extra_env = {"FAKE_LAME_FDS=" + fds.string(), "FAKE_LAME_EXIT=4"};
	for (const bool close_stderr : {false, true}) {
		SCOPED_TRACE(close_stderr ? "standard error closed too" : "standard input and output closed");
		Launch l = launch({"in.wav", "out.mp3"});
		l.close_stdin_stdout = true;
		l.close_stderr = close_stderr;
		fs::remove(fds);
		const Outcome o = run(l, dir);
		EXPECT_TRUE(o.exited(4));
		EXPECT_EQ(lame_args(), (Args{"-V", "2", "in.wav", "out.mp3"}));
		EXPECT_EQ(read_file(fds), "111");
	}
}

TEST_F(Kelpa, UnwritableStandardErrorStillRunsTheEncoder)
{
	extra_env = {"FAKE_LAME_EXIT=5"};
	const pid_t pid = start(launch({"in.wav", "out.mp3"}), dir / "out", "/dev/full");
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
	EXPECT_EQ(lame_args(), concat(default_options, {"in.wav", "out.mp3"}));
}

TEST_F(Kelpa, UnreadableOptionsFileGivesTheDefault)
{
	// Run as nobody, since root reads any file.
	constexpr int nobody = 65534;
	fs::permissions(dir, fs::perms::all);
	for (const fs::path &d : {bin, tools, work})
		fs::permissions(d, fs::perms::all);
	write_file(work / "kelpa.cfg", "-b 1\n");
	fs::permissions(work / "kelpa.cfg", fs::perms::none);
	fs::create_directories(dir / "path");
	write_file(dir / "path/kelpa.cfg", "-b 2\n");
	Launch l = launch({"in.wav"}, "kelpa");
	l.program = tools / "kelpa";
	l.env[0] += ":" + (dir / "path").string();
	l.user = nobody;
	const Outcome o = run(l, dir);
	EXPECT_TRUE(o.exited(0)) << o.err;
	EXPECT_EQ(o.err, "Calling lame with parameters: --alt-preset standard in.wav \n");
	EXPECT_EQ(lame_args(), concat(default_options, {"in.wav"}));
}

const std::string current_directory_refusal =
	": shell syntax in the current directory's kelpa.cfg; put the line beside kelpa or on PATH\n";

// Started by bare name, kelpa reads a kelpa.cfg in whatever directory its caller
// stands in: one that anybody could have left there.
TEST_F(Kelpa, ParametersFromTheCurrentDirectoryRunNoCommands)
{
	const std::string lines[] = {
		"-V 2; touch canary",
		"-V 2 --tt \"$(touch canary)\"",
		"-V 2 --tt `touch canary`",
		"-V 2 >canary",
		"-V 2 | tee canary",
		"-V 2 && touch canary &&",
		"-V 2 --tt $HOME",
		"-V 2 --tt ~ *",
	};
	for (const std::string &line : lines) {
		SCOPED_TRACE(line);
		write_file(work / "kelpa.cfg", line + "\n");
		const Outcome o = kelpa_by_bare_name({"in.wav", "out.mp3"});
		EXPECT_TRUE(o.exited(2));
		EXPECT_EQ(o.err, "kelpa: kelpa.cfg" + current_directory_refusal);
		EXPECT_FALSE(lame_args());
		EXPECT_FALSE(fs::exists(work / "canary"));
	}
}

struct Trust {
	const char *what;
	std::string where;  // "work" (the current directory), "tools" (beside kelpa) or "path"
	std::string line;
	Args lame;
};

TEST_F(Kelpa, PlainOptionsFromAnywhereShellSyntaxBesideKelpaOrAlongPath)
{
	const Args shell_made = {"-V", "2", "--tt", "made by the shell", "in.wav"};
	const Trust cases[] = {
		{"plain, from the current directory", "work", "-V 2 --tt 'My Title' --ta \"A B\" --tc=''",
		 {"-V", "2", "--tt", "My Title", "--ta", "A B", "--tc=", "in.wav"}},
		{"shell syntax, beside kelpa", "tools", "-V 2 --tt \"$(echo made by the shell)\"", shell_made},
		{"shell syntax, along PATH", "path", "-V 2 --tt \"$(echo made by the shell)\"", shell_made},
	};
	for (const Trust &c : cases) {
		SCOPED_TRACE(c.what);
		for (const fs::path &d : {work, tools, dir / "path"})
			fs::remove(d / "kelpa.cfg");
		fs::create_directories(dir / c.where);
		write_file(dir / c.where / "kelpa.cfg", c.line + "\n");
		fs::remove(log);
		const Outcome o = c.where == "tools" ? kelpa({"in.wav"}) : kelpa_by_bare_name({"in.wav"}, {dir / "path"});
		EXPECT_TRUE(o.exited(0)) << o.err;
		EXPECT_EQ(lame_args(), c.lame);
	}
}

// A command prompt opened where kelpa lies finds kelpa's own options file in the current
// directory: it is trusted as the file beside kelpa, and may run commands.
TEST_F(Kelpa, OwnDirectoryAsTheCurrentOneIsKelpas)
{
	write_file(tools / "kelpa.cfg", "-V 2 --tt \"$(echo made by the shell)\"\n");
	for (const std::string argv0 : {"kelpa", "./kelpa"}) {
		SCOPED_TRACE(argv0);
		fs::remove(log);
		Launch l = launch({"in.wav"}, argv0);
		l.env[0] += ":" + tools.string();
		l.cwd = tools;
		const Outcome o = run(l, dir);
		EXPECT_TRUE(o.exited(0)) << o.err;
		EXPECT_EQ(lame_args(), (Args{"-V", "2", "--tt", "made by the shell", "in.wav"}));
	}
}

// A pipe is no options file, whether a writer waits with a line or none is there.
TEST_F(Kelpa, NamedPipeGivesTheDefaultOptionsAtOnce)
{
	for (const fs::path &where : {tools, work}) {
		for (const bool writer : {false, true}) {
			SCOPED_TRACE(where.string() + (writer ? ", a writer waiting" : ""));
			const fs::path fifo = where / "kelpa.cfg";
			ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
			// Opened for reading and writing, a pipe opens at once; its line waits in it.
			const int held = writer ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
			const std::string line = "-V 0 --tt $(touch canary)\n";
			if (writer) {
				ASSERT_EQ(write(held, line.data(), line.size()), static_cast<ssize_t>(line.size()));
			}
			fs::remove(log);
			Launch l = where == tools ? launch({"in.wav"}) : launch({"in.wav"}, "kelpa");
			const Outcome o = finish_soon(start(l, dir / "out", dir / "err"), dir / "out", dir / "err");
			EXPECT_TRUE(o.exited(0));
			EXPECT_EQ(lame_args(), concat(default_options, {"in.wav"}));
			EXPECT_FALSE(fs::exists(work / "canary"));
			if (held != -1)
				close(held);
			fs::remove(fifo);
		}
	}
}

// What a run did to lame: the arguments of its last run, and how often it ran.
struct LameRuns {
	std::optional<Args> last;
	int times = 0;

	bool operator==(const LameRuns &other) const { return last == other.last && times == other.times; }
};

// An options line made of the pieces that sh reads specially: quotes of every kind, escapes,
// expansions, substitutions, globs, operators, redirections and comments, with plain words
// between them, joined by blanks, tabs or nothing.
std::string generated_line(std::mt19937 &random)
{
	static const char *const pieces[] = {
		"-V", "2", "--tt", "T", "x=y", "50%", "a^b", "!", "~", "~/x", "*", "?", "[a]", "[!a]",
		"'a b'", "\"a b\"", "''", "\"\"", "'", "\"", "\\", "\\\\", "a\\ b", "\"\\\"\"", "'\\'", "\"'\"", "'\"'",
		"$HOME", "\"$HOME\"", "'$HOME'", "${HOME}", "$", "\"$\"", "\\$HOME", "$(echo s)", "\"$(echo 's t')\"",
		"`echo b`", "(", ")", "{", "}", ";", "&&", "||", "|", "2>&1", ">o", ">>o", "<in.wav", "<none",
		"#", "#c", "a#b", "=", "%", "^", "%OS%",
		// Quotes that some shells read and others do not: ANSI-C's, and the translated string.
		"$'", "$'a b'", "$'x\\'", "$'\\''", "$\"a b\"", ">/dev/null", "true",
		// Operators that await a target (bash takes the first name as it), and a command word
		// NAME[ (mksh reads an array subscript on to its ], over quotes and lines).
		">&", "1>&", "<<-", "echo[", "x[1]",
	};
	static const char *const gaps[] = {" ", " ", "\t", ""};
	std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), gap(0, std::size(gaps) - 1),
		count(1, 6);
	std::string line;
	for (std::size_t i = count(random); i > 0; i--) {
		line += pieces[piece(random)];
		if (i > 1)
			line += gaps[gap(random)];
	}
	// A third of the lines end where the names would not be arguments of a command: after each
	// operator, each keyword that leads a command, an assignment, a redirection without its target.
	static const char *const endings[] = {
		";", "&", "&&", "||", "|", "|&", ";;", "; !", "; time", "; time -p", "; x=1", "; x[1]=", "; x+=1",
		"; 2>o", "; >o", "; coproc", "; noglob", "; {", "; { :; }", "; if", "; if true; then", "; while",
		"; for x in", "; case x in", "; (lame)", "; x=(a)", ">", "2>", ">>", ">&", "<", "<>", ">|", "&>",
		"<<", "<<-", "<<<",
	};
	std::uniform_int_distribution<std::size_t> ending(0, 3 * std::size(endings) - 1);
	if (const std::size_t e = ending(random); e < std::size(endings))
		line += std::string(gaps[gap(random)]) + endings[e];
	// Process ids, which differ from run to run, are no reading of the line.
	if (line.find("$$") != std::string::npos || line.find("$!") != std::string::npos)
		return generated_line(random);
	return line;
}

// Runs of generated options lines, each from the same fresh work directory, with what a line
// leaves running reaped.
class OptionsLines : public Kelpa {
protected:
	fs::path runs = dir / "lame.runs";

	void SetUp() override
	{
		Kelpa::SetUp();
		extra_env = {"FAKE_LAME_RUNS=" + runs.string(), "HOME=/home/kelpa test"};
		// What a line leaves running (lame started with &) is ours to reap: left to init, a zombie
		// may stay in the group for as long as init takes.
		prctl(PR_SET_CHILD_SUBREAPER, 1);
	}

	// Each run starts from the same directory: globs and redirections meet the same files.
	void fresh() const
	{
		fs::remove_all(work);
		fs::create_directories(work);
		write_file(work / "in.wav", "RIFF");
		plant_script(work);
		fs::remove(log);
		fs::remove(runs);
	}

	// A run, and whatever it left running.
	Outcome run_all(Launch l) const
	{
		l.own_group = true;
		const pid_t group = start(l, dir / "out", dir / "err");
		const Outcome o = finish(group, dir / "out", dir / "err");
		for (int i = 0; i < 500 && kill(-group, 0) == 0; i++) {
			while (waitpid(-1, nullptr, WNOHANG) > 0) {
			}
			usleep(2000);
		}
		return o;
	}

	LameRuns lame_runs() const
	{
		const std::string lines = read_file(runs);
		return LameRuns{lame_args(), static_cast<int>(std::count(lines.begin(), lines.end(), '\n'))};
	}

	// How many of the generated lines to run. Under qemu each run costs some 30 ms of start-up for
	// each program: the first lines of the same sequence, for what the architecture may change
	// (char's sign, the C library's calls). Under the sanitizers, which look for faults of memory
	// that the fuzz targets seek far more widely in the same reading, likewise.
	static std::size_t lines_to_run(std::size_t all, std::size_t there)
	{
#ifdef KELPA_EMULATED
		const bool emulated = true;
#else
		const bool emulated = false;
#endif
		if (!emulated && !kelpa_sanitized())
			return all;
		std::cout << "[   NOTE   ] the first " << there << " of the " << all << " generated lines (under qemu-user or "
		          << "the sanitizers): the plain build runs them all\n";
		return there;
	}

	// What lame got from sh -c 'lame LINE "$@"' sh names, the real /bin/sh reading the line.
	LameRuns by_the_shell(const std::string &line, const Args &names) const
	{
		fresh();
		Launch oracle = launch({});
		oracle.program = "/bin/sh";
		oracle.argv = concat({"sh", "-c", "lame " + line + " \"$@\"", "sh"}, names);
		run_all(oracle);
		return lame_runs();
	}
};

// Whether lame's last arguments are the names, and it ran once.
bool names_last(const LameRuns &runs, const Args &names)
{
	return runs.times == 1 && runs.last && runs.last->size() >= names.size() &&
	       Args(runs.last->end() - static_cast<std::ptrdiff_t>(names.size()), runs.last->end()) == names;
}

// The smallest failure, which is the easiest to read.
std::string smallest(const std::vector<std::string> &failures)
{
	return *std::min_element(failures.begin(), failures.end(),
	                         [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
}

// Where kelpa reads a line as POSIX sh does, and the /bin/sh at hand may not: ANSI-C quoting
// ($'\''), which kelpa reads as a single quote that the last ' opens.
bool read_differently(const std::string &line)
{
	return line.find("$'") != std::string::npos;
}

// Beside kelpa an options line runs as sh runs it: lame gets, for every line that kelpa does not
// refuse, exactly the words that sh -c 'lame LINE names' gives it. A line refused must be one after
// which the names would not reach lame as they are, or one that shells read differently.
// From the current directory a line is refused, or runs the same. The oracle is the real /bin/sh,
// whichever shell that is.
TEST_F(OptionsLines, OptionsLineGivesLameWhatTheShellGivesIt)
{
	const unsigned seed = 29;
	std::mt19937 random(seed);
	const Args names = {"in.wav", "out.mp3"};
	std::vector<std::string> failures;
	// Lines that generators found once come first, as a fuzzer's corpus does.
	const std::vector<std::string> found = {"\\ #c", "$(echo s)#c", "} \\&&\t~/x", "`echo b`#c", "a\\;#c"};
	const std::size_t generated = lines_to_run(1000, 50);
	for (std::size_t n = 0; n < found.size() + generated; n++) {
		const std::string line = n < found.size() ? found[n] : generated_line(random);
		const LameRuns shell = by_the_shell(line, names);
		for (const bool beside : {true, false}) {
			fresh();
			set_options(beside ? line : "");
			if (!beside)
				write_file(work / "kelpa.cfg", line + "\n");
			const Outcome o = run_all(beside ? launch(names) : launch(names, "kelpa"));
			const LameRuns got = lame_runs();
			const bool refused = o.exited(2) && got.times == 0;
			if (refused ? beside && names_last(shell, names) && !read_differently(line) : !(got == shell))
				failures.push_back(line + (beside ? "" : " (from the current directory)") +
				                   (refused ? ": refused" : ": lame got " + ::testing::PrintToString(got.last)) +
				                   ", sh gives " + ::testing::PrintToString(shell.last) +
				                   (n < found.size() ? " (found before, " + std::to_string(n) + ")"
				                                     : " (seed " + std::to_string(seed) + ", line " +
				                                           std::to_string(n - found.size()) + ")"));
		}
	}
	fs::remove(work / "kelpa.cfg");
	EXPECT_TRUE(failures.empty()) << failures.size() << " lines failed; the smallest: " << smallest(failures);
}

// Under any options line that kelpa accepts beside itself (shell syntax and all), no file name
// runs a command, and where the line lets harmless names reach lame as its last arguments, any
// name reaches it there unchanged. Lines from the generator above, each with every hostile name
// (in pairs: input and output); the oracles are a canary that an escaped name would create and
// lame's own record of its arguments, under the real /bin/sh, whichever shell that is.
TEST_F(OptionsLines, NoFileNameRunsUnderAnyAcceptedLine)
{
	constexpr unsigned seed = 34;
	std::mt19937 random(seed);
	const Args names = all_hostile_names(work);
	// The lines that first showed a name escaping (under bash, busybox, mksh, zsh and ksh93).
	const std::vector<std::string> found = {"--tt $'x\\' >/dev/null; true", "$'x\\' ~ 2", ">>o&&$'x\\'",
	                                        "-V 2 >&2 >&", "-V 2 || echo["};
	const std::size_t generated = lines_to_run(150, 15);
	std::vector<std::string> failures;
	std::set<std::string> failed_lines;
	std::size_t accepted = 0;
	for (std::size_t n = 0; n < found.size() + generated; n++) {
		const std::string line = n < found.size() ? found[n] : generated_line(random);
		set_options(line);
		// Where harmless names reach lame as its last arguments, any name must.
		const bool names_reach_lame = names_last(by_the_shell(line, {"in.wav", "out.mp3"}), {"in.wav", "out.mp3"});
		// Each name as input and as output, paired anew for each line.
		for (std::size_t i = 0; i < names.size(); i += 2) {
			const Args pair = {names[(i + n) % names.size()], names[(i + n + 1) % names.size()]};
			fresh();
			const Outcome o = run_all(launch(pair));
			if (o.err.rfind("Calling lame with parameters: ", 0) != 0)
				break;  // refused: every name alike
			accepted += i == 0;
			const bool canary = attack_shows(work);
			if (canary || (names_reach_lame && !names_last(lame_runs(), pair))) {
				failed_lines.insert(line);
				failures.push_back("seed " + std::to_string(seed) + ", line " + std::to_string(n) + ": " +
				                   ::testing::PrintToString(line) + " with names " + ::testing::PrintToString(pair) +
				                   (canary ? ": a name ran (the canary appeared, or run.sh went)"
				                           : ": lame got " + ::testing::PrintToString(lame_runs().last)));
			}
		}
	}
	fs::remove(tools / "kelpa.cfg");
	std::cout << accepted << " of " << found.size() + generated << " lines accepted\n";
	std::string lines;
	for (const std::string &line : failed_lines)
		lines += "\n  " + ::testing::PrintToString(line);
	EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed, on these lines:" << lines
	                              << "\nthe smallest: " << smallest(failures);
}

struct Mode {
	fs::perms perms;
	bool refused;
};

// Anyone on the machine could put commands in a file that others may write.
TEST_F(Kelpa, OptionsFileThatOthersMayWriteIsRefused)
{
	using fs::perms;
	const Mode modes[] = {
		{perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, false},
		{perms::owner_read | perms::owner_write | perms::group_read | perms::group_write, false},
		{perms::owner_read | perms::others_write, true},
		{perms::all, true},
	};
	for (const fs::path &where : {tools, dir / "path"}) {
		for (const Mode &m : modes) {
			SCOPED_TRACE(where.string() + " " + std::to_string(static_cast<int>(m.perms)));
			const fs::path cfg = where / "kelpa.cfg";
			fs::create_directories(where);
			write_file(cfg, "-V 2\n");
			fs::permissions(cfg, m.perms);
			fs::remove(log);
			const Outcome o = where == tools ? kelpa({"in.wav"}) : kelpa_by_bare_name({"in.wav"}, {where});
			if (m.refused) {
				EXPECT_TRUE(o.exited(2));
				EXPECT_EQ(o.err, "kelpa: " + cfg.string() + ": other users may write to it, and so put "
				                 "commands in it; refused until they may not (chmod o-w)\n");
				EXPECT_FALSE(lame_args());
			} else {
				EXPECT_TRUE(o.exited(0));
				EXPECT_EQ(lame_args(), (Args{"-V", "2", "in.wav"}));
			}
			fs::remove(cfg);
		}
	}
}

// A file or folder of a layout, in the scratch directory, and whose it is.
struct Holding {
	std::string path;
	mode_t mode;
	uid_t owner = 0;
	gid_t group = 0;
	std::string link_to{};  // a symbolic link to this, made (a file holding the line) where missing
	std::string access_list{};  // an entry for setfacl -m
};

struct TrustLayout {
	const char *what;
	std::vector<Holding> holdings;
	std::string refusal;  // after "kelpa: FILE: ", @ for the scratch directory; empty when trusted
};

// An options file is trusted with commands only when no one but the user and root may change it or
// any folder on the way to it, as OpenSSH's StrictModes has it: owners, modes, groups that hold
// someone else (nogroup holds nobody and more), sticky folders, folders further up, a link, access
// lists for what their entries let. A plain line in each layout is read unless others may write it.
TEST_F(Kelpa, OptionsFileTrustedOnlyWhereNoOneElseMayChangeIt)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give files to nobody";
	constexpr uid_t nobody = 65534;
	constexpr gid_t nogroup = 65534;
	const std::string cfg = "a/b/kelpa.cfg";
	const std::string commands = " who may put commands in it; refused until ";
	const std::string elsewhere = " who may put another file in its place; refused until ";
	const TrustLayout layouts[] = {
		{"root's, 0644", {}, ""},
		{"group root may write, which holds root alone", {{cfg, 0664}}, ""},
		{"a folder others may write, with the sticky bit", {{"a/b", 01777}}, ""},
		{"owned by nobody", {{cfg, 0644, nobody}},
		 "owned by nobody," + commands + "you or root own it (as root: chown root @/" + cfg + ")"},
		{"others may write", {{cfg, 0646}},
		 "other users may write to it, and so put commands in it; refused until they may not (chmod o-w)"},
		{"group nogroup may write", {{cfg, 0664, 0, nogroup}},
		 "the group nogroup may write to it, and so put commands in it; refused until it may not "
		 "(chmod g-w @/" + cfg + ")"},
		{"its folder others may write", {{"a/b", 0777}},
		 "its folder @/a/b may be changed by others," + elsewhere +
		     "they may not (chmod o-w @/a/b, or chmod +t @/a/b as /tmp has it)"},
		{"a folder further up owned by nobody", {{"a", 0755, nobody}},
		 "its folder @/a is owned by nobody," + elsewhere + "you or root own the folder (as root: chown root @/a)"},
		{"a sticky folder owned by nobody", {{"a", 01777, nobody}},
		 "its folder @/a is owned by nobody," + elsewhere + "you or root own the folder (as root: chown root @/a)"},
		{"a folder further up that group nogroup may change", {{"a", 0775, 0, nogroup}},
		 "its folder @/a may be changed by the group nogroup," + elsewhere + "it may not (chmod g-w @/a)"},
		{"a link to a file in a folder others may write", {{"open", 0777}, {"open/kelpa.cfg", 0644}},
		 "its folder @/open may be changed by others," + elsewhere +
		     "they may not (chmod o-w @/open, or chmod +t @/open as /tmp has it)"},
		{"a link of nobody's, in a sticky folder that group nogroup may change",
		 {{"a/b", 01775, 0, nogroup}, {cfg, 0, nobody, 0, "doc.txt"}},
		 "its link @/" + cfg + " is owned by nobody, who may remove it from its sticky folder and put another in "
		 "its place, as its folder @/a/b may be changed by the group nogroup; refused until you or root own the link "
		 "(as root: chown -h root @/" + cfg + ")"},
		// No one can point a link elsewhere; its owner can remove it only where its folder lets them.
		{"a link of nobody's, in root's folder", {{cfg, 0, nobody, 0, "doc.txt"}}, ""},
		{"a link of nobody's, in a sticky folder of root's alone", {{"a/b", 01775}, {cfg, 0, nobody, 0, "doc.txt"}}, ""},
		{"a link of root's, in root's folder", {{cfg, 0, 0, 0, "doc.txt"}}, ""},
		{"a link through a link in a folder of nobody's",
		 {{"hop", 0755, nobody}, {"hop/next", 0, 0, 0, "a/b/real.cfg"}, {cfg, 0, 0, 0, "hop/next"}},
		 "its folder @/hop is owned by nobody," + elsewhere + "you or root own the folder (as root: chown root @/hop)"},
		{"an access list that lets nobody write", {{cfg, 0644, 0, 0, "", "u:nobody:rw"}},
		 "its access list (ACL) lets the user nobody write to it, and so put commands in it; refused until it "
		 "may not (setfacl -x u:nobody @/" + cfg + ")"},
		{"a folder further up whose access list lets nobody write", {{"a", 0755, 0, 0, "", "u:nobody:rwx"}},
		 "its folder @/a's access list (ACL) lets the user nobody change it," + elsewhere +
		     "it may not (setfacl -x u:nobody @/a)"},
		{"a folder whose access list lets the group nogroup write", {{"a", 0755, 0, 0, "", "g:nogroup:rwx"}},
		 "its folder @/a's access list (ACL) lets the group nogroup change it," + elsewhere +
		     "it may not (setfacl -x g:nogroup @/a)"},
		{"an access list that lets nobody read", {{cfg, 0644, 0, 0, "", "u:nobody:r"}}, ""},
		// The mask lets write, but no entry that it lets write is anyone's but root's.
		{"a folder 0775 whose access list lets nobody search it", {{"a", 0775, 0, 0, "", "u:nobody:rx"}}, ""},
		{"a folder whose access list lets group root write", {{"a", 0755, 0, 0, "", "g:root:rwx"}}, ""},
		{"a link of root's to a file whose access list lets nobody write",
		 {{cfg, 0, 0, 0, "doc.txt"}, {"doc.txt", 0644, 0, 0, "", "u:nobody:rw"}},
		 "its access list (ACL) lets the user nobody write to it, and so put commands in it; refused until it "
		 "may not (setfacl -x u:nobody @/" + cfg + ")"},
	};
	const std::string line = "--tt \"$(touch canary; echo by the shell)\"";
	for (const TrustLayout &layout : layouts) {
		SCOPED_TRACE(layout.what);
		const fs::path home = dir / "a" / "b";
		fs::create_directories(home);
		fs::copy_file(KELPA, home / "kelpa", fs::copy_options::overwrite_existing);
		write_file(home / "kelpa.cfg", line + "\n");
		for (const Holding &h : layout.holdings) {
			if (h.path.rfind("open", 0) == 0) {
				fs::create_directories(dir / "open");
				write_file(dir / "open" / "kelpa.cfg", line + "\n");
				fs::remove(home / "kelpa.cfg");
				fs::create_symlink(dir / "open" / "kelpa.cfg", home / "kelpa.cfg");
			}
			const fs::path at = dir / h.path;
			if (!h.link_to.empty()) {
				const fs::path target = dir / h.link_to;
				if (!fs::exists(fs::symlink_status(target)))
					write_file(target, line + "\n");
				fs::remove(at);
				fs::create_symlink(target, at);
				ASSERT_EQ(lchown(at.c_str(), h.owner, h.group), 0);
				continue;
			}
			fs::create_directories(at.parent_path());
			if (!fs::exists(at))
				fs::create_directory(at);
			ASSERT_EQ(chown(at.c_str(), h.owner, h.group), 0);
			ASSERT_EQ(chmod(at.c_str(), h.mode), 0);
			if (!h.access_list.empty()) {
				Launch setfacl;
				setfacl.program = "/usr/bin/setfacl";
				setfacl.argv = {"setfacl", "-m", h.access_list, at.string()};
				setfacl.cwd = dir;
				ASSERT_TRUE(run(setfacl, dir).exited(0)) << "setfacl " << h.access_list << " " << at;
			}
		}
		fs::remove(log);
		fs::remove(work / "canary");
		Launch l = launch({"in.wav"});
		l.program = home / "kelpa";
		l.argv[0] = l.program.string();
		const Outcome o = run(l, dir);
		if (layout.refusal.empty()) {
			EXPECT_TRUE(o.exited(0)) << o.err;
			EXPECT_EQ(lame_args(), (Args{"--tt", "by the shell", "in.wav"}));
		} else {
			std::string refusal = "kelpa: " + (home / "kelpa.cfg").string() + ": " + layout.refusal + "\n";
			for (std::size_t at = refusal.find('@'); at != std::string::npos; at = refusal.find('@', at))
				refusal.replace(at, 1, dir.string());
			EXPECT_TRUE(o.exited(2));
			EXPECT_EQ(o.err, refusal);
			EXPECT_FALSE(lame_args());
			EXPECT_FALSE(fs::exists(work / "canary"));
		}
		// A plain line runs nothing: where others may not write the file itself, it is read.
		fs::remove(log);
		const fs::path file = fs::canonical(home / "kelpa.cfg");
		const fs::perms perms = fs::status(file).permissions();
		write_file(file, "-V 2\n");
		fs::permissions(file, perms);
		const Outcome plain = run(l, dir);
		if (layout.refusal.rfind("other users may write", 0) == 0) {
			EXPECT_TRUE(plain.exited(2)) << plain.err;
			EXPECT_FALSE(lame_args());
		} else {
			EXPECT_TRUE(plain.exited(0)) << plain.err;
			EXPECT_EQ(lame_args(), (Args{"-V", "2", "in.wav"}));
		}
		for (const char *made : {"a", "open", "hop", "doc.txt"})
			fs::remove_all(dir / made);
	}
}

// The current directory's file may hold only plain options, whoever owns it: those it may set.
TEST_F(Kelpa, CurrentDirectoryFileOfAnyOwnerSetsPlainOptions)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give files to nobody";
	write_file(work / "kelpa.cfg", "-V 2\n");
	ASSERT_EQ(chown((work / "kelpa.cfg").c_str(), 65534, 65534), 0);
	ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);
	EXPECT_TRUE(kelpa_by_bare_name({"in.wav"}).exited(0));
	EXPECT_EQ(lame_args(), (Args{"-V", "2", "in.wav"}));
}

// another_build: a copy with other bytes, as another version of kelpa would be.
enum class Install { copy, symbolic_link, hard_link, another_build };

struct SelfInstall {
	const char *what;
	Install how;
	std::string options;  // lame.cfg beside it; empty for the default
	Args lame;
};

// kelpa installed as lame early on PATH, for programs that run lame by name.
class InstalledAsLame : public Kelpa {
protected:
	fs::path runs = dir / "lame.runs";

	// A kelpa named lame in a directory of the scratch directory.
	fs::path install(const std::string &where, Install how = Install::copy) const
	{
		const fs::path program = dir / where / "lame";
		fs::create_directories(program.parent_path());
		switch (how) {
		case Install::copy: fs::copy_file(KELPA, program); break;
		case Install::symbolic_link: fs::create_symlink(tools / "kelpa", program); break;
		case Install::hard_link: fs::create_hard_link(tools / "kelpa", program); break;
		case Install::another_build:
			fs::copy_file(KELPA, program);
			std::ofstream(program, std::ios::binary | std::ios::app) << "another build";
			break;
		}
		return program;
	}

	// Runs "lame" by bare name along PATH, as a caller that knows no other encoder would.
	Launch lame(const Args &args, const std::vector<std::string> &path) const
	{
		Launch l = launch(args, "lame");
		std::string value;
		for (const std::string &d : path)
			value += (value.empty() ? "" : ":") + (dir / d).string();
		l.env[0] = "PATH=" + value;
		l.program = dir / path.front() / "lame";
		l.env.push_back("FAKE_LAME_RUNS=" + runs.string());
		return l;
	}

	int times_lame_ran() const
	{
		const std::string lines = read_file(runs);
		return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
	}
};

TEST_F(InstalledAsLame, NeverRunsItself)
{
	const SelfInstall cases[] = {
		{"a copy", Install::copy, "", concat(default_options, {"in.wav", "out.mp3"})},
		{"a symbolic link", Install::symbolic_link, "-V 5", {"-V", "5", "in.wav", "out.mp3"}},
		{"a hard link", Install::hard_link, "-V 5", {"-V", "5", "in.wav", "out.mp3"}},
		{"a copy, shell syntax", Install::copy, "-V 5 --tt \"$FAKE_LAME_EXIT\" >/dev/null",
		 {"-V", "5", "--tt", "0", "in.wav", "out.mp3"}},
		{"a symbolic link, shell syntax", Install::symbolic_link, "-V 5 --tt \"$FAKE_LAME_EXIT\" >/dev/null",
		 {"-V", "5", "--tt", "0", "in.wav", "out.mp3"}},
		{"a hard link, shell syntax", Install::hard_link, "-V 5 --tt \"$FAKE_LAME_EXIT\" >/dev/null",
		 {"-V", "5", "--tt", "0", "in.wav", "out.mp3"}},
	};
	const fs::path pid_file = dir / "lame.pid";
	// The real lame then runs by its path, which the shell must take as one word.
	fs::create_directories(dir / "real lame");
	fs::copy_file(FAKE_LAME, dir / "real lame/lame");
	for (const SelfInstall &c : cases) {
		SCOPED_TRACE(c.what);
		fs::remove_all(dir / "first");
		fs::remove(runs);
		const fs::path program = install("first", c.how);
		if (!c.options.empty())
			write_file(dir / "first/lame.cfg", c.options + "\n");
		extra_env = {"FAKE_LAME_PID=" + pid_file.string(), "FAKE_LAME_EXIT=0"};
		const pid_t pid = start(lame({"-V", "2", "in.wav", "out.mp3"}, {"first", "real lame"}), dir / "out",
		                        dir / "err");
		const Outcome o = finish_soon(pid, dir / "out", dir / "err");
		EXPECT_TRUE(o.exited(0)) << o.err.substr(0, 300);
		EXPECT_EQ(times_lame_ran(), 1);
		EXPECT_EQ(read_file(pid_file), std::to_string(pid));
		EXPECT_EQ(lame_args(), c.lame);
		EXPECT_EQ(o.err, "Calling lame with parameters: " +
		                         (c.options.empty() ? "--alt-preset standard" : c.options) + " in.wav out.mp3\n");
	}
}

// A kelpa of another build is known for one only once it runs: then it passes over the
// kelpas that started it, which it finds in KELPA_CHAIN, and hands the call on as it came.
TEST_F(InstalledAsLame, KelpasThatFindEachOtherRunLameOnce)
{
	install("first");
	install("second");
	install("other", Install::another_build);
	const std::string echo = "Calling lame with parameters: --alt-preset standard in.wav out.mp3\n";
	const std::pair<std::vector<std::string>, std::string> cases[] = {
		{{"first", "second", "bin"}, echo},
		{{"first", "other", "bin"}, echo},
		{{"other", "first", "second", "bin"}, echo},
	};
	for (const auto &[path, err] : cases) {
		SCOPED_TRACE(::testing::PrintToString(path));
		fs::remove(runs);
		const Outcome o = finish_soon(start(lame({"in.wav", "out.mp3"}, path), dir / "out", dir / "err"),
		                              dir / "out", dir / "err");
		EXPECT_TRUE(o.exited(0));
		EXPECT_EQ(o.err, err);
		EXPECT_EQ(times_lame_ran(), 1);
		EXPECT_EQ(lame_args(), concat(default_options, {"in.wav", "out.mp3"}));
	}
}

// Whatever argument 0 says, a chain of kelpas grows by one kelpa at most: a kelpa that another
// ran as lame knows itself by that, where the system does not say which file runs (no /proc).
// Where it names a device, a FIFO that no one writes or a file of gigabytes, kelpa reads none of
// it: it would read for ever, wait for ever, or for minutes.
TEST_F(InstalledAsLame, AnyArgumentZeroEndsTheChain)
{
	install("first");
	install("second", Install::symbolic_link);
	const std::string only = "kelpa: lame: only kelpa itself found, no real lame\n";
	const fs::path fifo = dir / "fifo", huge = dir / "huge";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	write_file(huge, "");
	fs::resize_file(huge, std::uintmax_t{16} << 30U);  // sparse: it takes no room
	for (const std::string argv0 : {"lame", "kelpa", "", "/nonexistent/lame", "/bin/sh", "/dev/zero",
	                                fifo.c_str(), huge.c_str()}) {
		for (const bool real_lame : {true, false}) {
			SCOPED_TRACE("argument 0 \"" + argv0 + "\"" + (real_lame ? "" : ", only kelpas"));
			fs::remove(runs);
			Launch l = lame({"in.wav", "out.mp3"}, real_lame ? Args{"first", "second", "bin"} : Args{"first", "second"});
			l.argv[0] = argv0;
			const Outcome o = finish_soon(start(l, dir / "out", dir / "err"), dir / "out", dir / "err");
			EXPECT_TRUE(o.exited(real_lame ? 0 : 127)) << o.err.substr(0, 300);
			EXPECT_EQ(times_lame_ran(), real_lame ? 1 : 0);
			EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), real_lame ? 2 : 3) << o.err.substr(0, 300);
			if (!real_lame) {
				EXPECT_TRUE(o.err.size() >= only.size() && o.err.substr(o.err.size() - only.size()) == only) << o.err;
			}
		}
	}
}

struct Search {
	const char *what;
	std::string path;  // PATH, its directories relative to the scratch directory
	std::string options;
	std::vector<std::string> lames;  // directories with the stand-in lame
	std::string unrunnable;  // an entry where a lame cannot be run, or none
	enum class Unrunnable : char { no_execute, directory, entry_a_file } kind = Unrunnable::no_execute;
};

// kelpa installed as lame first on PATH finds the real lame as execvp and the shell do.
TEST_F(InstalledAsLame, SearchesPathAsTheShellDoes)
{
	const std::string shell = "-V 5 --tt \"$FAKE_LAME_EXIT\"";
	const Search cases[] = {
		// An empty entry is the current directory: "./lame", which the shell runs as it is.
		{"an empty entry", "first::/usr/bin", shell, {"work"}, ""},
		{"an empty entry, plain options", "first::/usr/bin", "-V 5", {"work"}, ""},
		// What cannot be run is passed over.
		{"a lame without execute permission", "first:noexec:bin", "-V 5", {"bin"}, "noexec"},
		{"a lame without execute permission, through the shell", "first:noexec:bin", shell, {"bin"}, "noexec"},
		{"a directory named lame", "first:noexec:bin", "-V 5", {"bin"}, "noexec", Search::Unrunnable::directory},
		{"a directory named lame, through the shell", "first:noexec:bin", shell, {"bin"}, "noexec",
		 Search::Unrunnable::directory},
		{"an entry that is a file", "first:noexec:bin", "-V 5", {"bin"}, "noexec", Search::Unrunnable::entry_a_file},
		{"an entry that is a file, through the shell", "first:noexec:bin", shell, {"bin"}, "noexec",
		 Search::Unrunnable::entry_a_file},
	};
	install("first");
	extra_env = {"FAKE_LAME_EXIT=0"};
	for (const Search &c : cases) {
		SCOPED_TRACE(c.what);
		write_file(dir / "first/lame.cfg", c.options + "\n");
		fs::remove(work / "lame");
		for (const std::string &d : c.lames)
			fs::copy_file(FAKE_LAME, dir / d / "lame", fs::copy_options::overwrite_existing);
		fs::remove_all(dir / "noexec");
		if (c.kind == Search::Unrunnable::entry_a_file) {
			write_file(dir / c.unrunnable, "#!/bin/sh\nexit 9\n");
			fs::permissions(dir / c.unrunnable, fs::perms::owner_all);
		} else if (c.kind == Search::Unrunnable::directory) {
			fs::create_directories(dir / c.unrunnable / "lame");
		} else if (!c.unrunnable.empty()) {
			fs::create_directories(dir / c.unrunnable);
			write_file(dir / c.unrunnable / "lame", "#!/bin/sh\nexit 9\n");
		}
		fs::remove(runs);
		fs::remove(log);
		Launch l = lame({"in.wav", "out.mp3"}, {"first"});
		l.env[0] = "PATH=" + path_value(dir, c.path);
		const Outcome o = finish_soon(start(l, dir / "out", dir / "err"), dir / "out", dir / "err");
		EXPECT_TRUE(o.exited(0)) << o.err.substr(0, 300);
		EXPECT_EQ(times_lame_ran(), 1);
		const Args options = c.options == shell ? Args{"-V", "5", "--tt", "0"} : Args{"-V", "5"};
		EXPECT_EQ(lame_args(), concat(options, {"in.wav", "out.mp3"}));
	}
}

struct OnlyKelpas {
	std::vector<std::string> path;
	std::string echo;  // the echo line of a kelpa that handed the call on to another
};

TEST_F(InstalledAsLame, OnlyKelpasAlongPathIsNotFound)
{
	install("first");
	install("linked", Install::symbolic_link);
	install("linked-too", Install::hard_link);
	install("second");
	install("other", Install::another_build);
	const std::string only = "kelpa: lame: only kelpa itself found, no real lame\n";
	const std::string echo = "Calling lame with parameters: --alt-preset standard in.wav out.mp3\n";
	const OnlyKelpas cases[] = {
		{{"first"}, ""},
		{{"linked", "linked-too"}, ""},
		{{"linked-too", "linked", "linked"}, ""},
		{{"first", "second"}, ""},
		{{"second", "linked", "first"}, ""},
		// Another build is known for a kelpa only once it runs: it is the one that says so.
		{{"first", "other"}, echo},
		{{"other", "linked", "first", "second"}, echo},
	};
	for (const OnlyKelpas &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.path));
		fs::remove(runs);
		const Outcome o = finish_soon(start(lame({"in.wav", "out.mp3"}, c.path), dir / "out", dir / "err"),
		                              dir / "out", dir / "err");
		EXPECT_TRUE(o.exited(127));
		EXPECT_EQ(o.err, c.echo + only);
		EXPECT_EQ(times_lame_ran(), 0);
	}
	// kelpa's own failure is said in every call: one that does not encode, one that asks for silence.
	for (const Args &args : {Args{"--version"}, Args{"--quiet", "in.wav"}}) {
		SCOPED_TRACE(::testing::PrintToString(args));
		const Outcome o = finish_soon(start(lame(args, {"first"}), dir / "out", dir / "err"), dir / "out",
		                              dir / "err");
		EXPECT_TRUE(o.exited(127));
		EXPECT_EQ(o.err, only);
	}
}

struct Wrapping {
	const char *what;
	std::string script;  // "KELPA" stands for the kelpa it runs
	bool lame_behind;    // the real lame after the wrapper on PATH
};

// A wrapper named lame ahead on PATH that runs kelpa again (by its path or by name, with exec or
// as a child): the kelpa brought back hands the call to the real lame, once, under one echo line;
// with no real lame past the wrapper, it names the wrapper and ends, nothing left running.
TEST_F(InstalledAsLame, WrapperThatBringsKelpaBackRunsLameOnce)
{
	const fs::path kelpa = install("opt");
	write_file(dir / "opt" / "lame.cfg", "-V 3\n");
	const fs::path wrapper = dir / "wrap" / "lame";
	const std::string echo = "Calling lame with parameters: -V 3 in.wav out.mp3\n";
	// What the stand-in lame needs to say what it got.
	const std::string stand_in = "FAKE_LAME_LOG=\"$FAKE_LAME_LOG\" FAKE_LAME_RUNS=\"$FAKE_LAME_RUNS\"";
	const Wrapping cases[] = {
		{"exec by path", "exec 'KELPA' \"$@\"", true},
		{"child by path", "'KELPA' \"$@\"", true},
		{"exec by name, the wrapper's folder dropped", "PATH=${PATH#*:} exec lame \"$@\"", true},
		// The environment emptied on the way: the chain comes through on the descriptor that exec keeps.
		{"env -i, PATH kept, exec by path", "exec /usr/bin/env -i PATH=\"$PATH\" " + stand_in + " 'KELPA' \"$@\"", true},
		{"env -i, PATH kept, child by path", "/usr/bin/env -i PATH=\"$PATH\" " + stand_in + " 'KELPA' \"$@\"", true},
		{"env -i, exec by path, no lame behind", "exec /usr/bin/env -i PATH=\"$PATH\" 'KELPA' \"$@\"", false},
		{"exec by path, no lame behind", "exec 'KELPA' \"$@\"", false},
		{"child by path, no lame behind", "'KELPA' \"$@\"", false},
	};
	for (const Wrapping &c : cases) {
		SCOPED_TRACE(c.what);
		std::string script = c.script;
		if (const std::size_t at = script.find("KELPA"); at != std::string::npos)
			script.replace(at, 5, kelpa.string());
		fs::create_directories(wrapper.parent_path());
		write_file(wrapper, "#!/bin/sh\n" + script + "\n");
		fs::permissions(wrapper, fs::perms(0755));
		fs::remove(runs);
		fs::remove(log);
		const std::vector<std::string> path =
		        c.lame_behind ? std::vector<std::string>{"wrap", "opt", "bin"} : std::vector<std::string>{"wrap", "opt"};
		const Outcome o = finish_soon(start(lame({"in.wav", "out.mp3"}, path), dir / "out", dir / "err"),
		                              dir / "out", dir / "err");
		if (c.lame_behind) {
			EXPECT_TRUE(o.exited(0)) << o.err;
			EXPECT_EQ(o.err, echo);
			EXPECT_EQ(times_lame_ran(), 1);
			EXPECT_EQ(lame_args(), (Args{"-V", "3", "in.wav", "out.mp3"}));
		} else {
			EXPECT_TRUE(o.exited(127)) << o.err;
			EXPECT_EQ(o.err, echo + "kelpa: " + wrapper.string() + ": brings kelpa back, and no real lame lies past it\n");
			EXPECT_EQ(times_lame_ran(), 0);
		}
	}
}

struct BrokenPipe {
	bool caller_ignores;
	std::string options;
	std::string disposition;
};

// A caller that reads standard error and stops reading must not stop the encoding.
TEST_F(Kelpa, StandardErrorThatNobodyReadsStillRunsTheEncoder)
{
	const fs::path sigpipe = dir / "lame.sigpipe";
	const BrokenPipe cases[] = {
		{false, "", "default"},
		{true, "", "ignored"},
		{false, "-V 2 --tt \"$FAKE_LAME_EXIT\"", "default"},
		{true, "-V 2 --tt \"$FAKE_LAME_EXIT\"", "ignored"},
	};
	for (const BrokenPipe &c : cases) {
		SCOPED_TRACE(c.options + (c.caller_ignores ? ", SIGPIPE ignored" : ""));
		set_options(c.options);
		fs::remove(sigpipe);
		fs::remove(log);
		extra_env = {"FAKE_LAME_SIGPIPE=" + sigpipe.string(), "FAKE_LAME_EXIT=5"};
		Launch l = launch({"in.wav", "out.mp3"});
		l.stderr_to_closed_pipe = true;
		l.ignore_sigpipe = c.caller_ignores;
		EXPECT_TRUE(run(l, dir).exited(5));
		EXPECT_EQ(read_file(sigpipe), c.disposition + "\n");
		EXPECT_TRUE(lame_args());
	}
}

struct LameCall {
	Args caller;
	Args lame;
	std::optional<std::string> err;  // all of standard error; none: not checked
};

std::string echo(const std::string &text)
{
	return "Calling lame with parameters: " + text + "\n";
}

// Under the name lame, kelpa reads lame's own command line: it replaces only how to
// encode, puts lame.cfg's options after what it keeps, and hands on what does not encode.
TEST_F(InstalledAsLame, ReplacesOnlyHowToEncode)
{
	const std::string title = "$(touch canary) it's \"12\\\" Mix\" `x`";
	const std::pair<std::string, std::vector<LameCall>> tables[] = {
		{"-b 96 --cbr",
		 {
			 {{"--tt", "T", "--ta", "A", "-V", "2", "in.wav", "out.mp3"},
			  {"--tt", "T", "--ta", "A", "-b", "96", "--cbr", "in.wav", "out.mp3"},
			  echo("--tt T --ta A -b 96 --cbr in.wav out.mp3")},
			 {{"--resample", "44100", "-b", "320", "-h", "tmp.wav", "out.mp3"},
			  {"-b", "96", "--cbr", "tmp.wav", "out.mp3"}, echo("-b 96 --cbr tmp.wav out.mp3")},
			 {{"-r", "-s", "44.1", "-", "out.mp3"}, {"-r", "-s", "44.1", "-b", "96", "--cbr", "-", "out.mp3"}, {}},
			 {{"-hV2", "--tt", title, "in.wav"}, {"--tt", title, "-b", "96", "--cbr", "in.wav"},
			  echo("--tt '$(touch canary) it'\\''s \"12\\\" Mix\" `x`' -b 96 --cbr in.wav ")},
			 // The caller's silence is kept.
			 {{"--quiet", "-V", "2", "in.wav"}, {"--quiet", "-b", "96", "--cbr", "in.wav"}, ""},
			 {{"-S", "in.wav"}, {"-S", "-b", "96", "--cbr", "in.wav"}, echo("-S -b 96 --cbr in.wav ")},
			 // Calls that do not encode are lame's alone: kelpa says nothing.
			 {{"--version"}, {"--version"}, ""},
			 {{}, {}, ""},
			 {{"--decode", "-V", "2", "x.mp3", "x.wav"}, {"--decode", "-V", "2", "x.mp3", "x.wav"}, ""},
			 {{"-V", "2", "--tt", "it's"}, {"-V", "2", "--tt", "it's"}, ""},
		 }},
		// Through the shell, kept values are quoted as file names are.
		{"-b 96 --tc \"$FAKE_LAME_EXIT\"",
		 {
			 {{"--tt", title, "-V", "0", "in.wav", "out.mp3"},
			  {"--tt", title, "-b", "96", "--tc", "0", "in.wav", "out.mp3"}, {}},
			 {{"--nogapout", "dir", "--nogap", "a b.wav", "c.wav"},
			  {"-b", "96", "--tc", "0", "--nogapout", "dir", "--nogap", "a b.wav", "c.wav"},
			  echo("-b 96 --tc \"$FAKE_LAME_EXIT\" --nogapout dir --nogap 'a b.wav' c.wav")},
			 {{"--silent", "--tt", title, "in.wav"}, {"--silent", "--tt", title, "-b", "96", "--tc", "0", "in.wav"},
			  ""},
		 }},
	};
	install("first");
	for (const auto &[options, calls] : tables) {
		write_file(dir / "first/lame.cfg", options + "\n");
		for (const LameCall &c : calls) {
			SCOPED_TRACE(options + " | " + ::testing::PrintToString(c.caller));
			fs::remove(log);
			extra_env = {"FAKE_LAME_EXIT=0"};
			const Outcome o = run(lame(c.caller, {"first", "bin"}), dir);
			EXPECT_TRUE(o.exited(0)) << o.err;
			EXPECT_EQ(lame_args(), c.lame);
			if (c.err) {
				EXPECT_EQ(o.err, *c.err);
			}
			EXPECT_FALSE(fs::exists(work / "canary"));
		}
	}
}

struct SecondName {
	const char *what;
	std::string name;  // a link to kelpa, or a copy with the stand-in beside it
	bool beside_lame;
	Args caller;
	Args lame;
};

// A name that starts with "lame-" reads lame's command line and its own options file: a preset
// for a caller that speaks lame's command line, or kelpa beside the real lame, with no PATH
// to find it by. Every other name keeps kelpa's own reading.
TEST_F(Kelpa, SecondNameReadsAsLame)
{
	const SecondName cases[] = {
		{"a preset, by bare name", "lame-v0", false, {"-V", "2", "--tt", "T", "in.wav", "out.mp3"},
		 {"--tt", "T", "-V", "0", "in.wav", "out.mp3"}},
		{"beside lame, sound on standard input", "lame-kelpa", true,
		 {"-S", "--noreplaygain", "-V", "2", "-", "out.mp3"}, {"-S", "-V", "0", "-", "out.mp3"}},
		{"another name", "lamer", false, {"-V", "2", "in.wav", "out.mp3"}, {"-V", "0", "2", "in.wav"}},
		{"the prefix at the end", "kelpa-lame", false, {"-V", "2", "in.wav"}, {"-V", "0", "2", "in.wav"}},
	};
	for (const SecondName &c : cases) {
		SCOPED_TRACE(c.what);
		const fs::path folder = dir / c.name;
		fs::create_directories(folder);
		write_file(folder / (c.name + ".cfg"), "-V 0\n");
		Launch l = launch(c.caller, c.name);
		l.program = folder / c.name;
		if (c.beside_lame) {
			fs::copy_file(KELPA, l.program);
			fs::copy_file(FAKE_LAME, folder / "lame");
			l.argv[0] = l.program.string();
			l.env[0] = "PATH=" + (dir / "empty").string();
		} else {
			fs::create_symlink(tools / "kelpa", l.program);
			l.env[0] = "PATH=" + folder.string() + ":" + bin.string();
		}
		fs::remove(log);
		const Outcome o = run(l, dir);
		EXPECT_TRUE(o.exited(0)) << o.err;
		EXPECT_EQ(lame_args(), c.lame);
	}
}

struct Lameopt {
	std::string value;
	Args caller;
	Args lame;
	bool echo;
	bool reaches_lame;  // whether lame still finds LAMEOPT, as it was
};

// LAMEOPT's words are read as if they came first on the command line: kept or dropped alike,
// and lame runs without the variable. Calls that do not encode keep it, for lame to read.
TEST_F(InstalledAsLame, LameoptIsReadAsTheCommandLine)
{
	const fs::path seen = dir / "lame.lameopt";
	const Lameopt cases[] = {
		{"--resample 22.05 --tt \"From Env\" -V 9", {"in.wav"},
		 {"--tt", "From Env", "-b", "96", "--cbr", "in.wav"}, true, false},
		{"--tt", {"Title", "in.wav", "out.mp3"}, {"--tt", "Title", "-b", "96", "--cbr", "in.wav", "out.mp3"},
		 true, false},
		{"in.wav", {"-V", "2", "out.mp3"}, {"-b", "96", "--cbr", "in.wav", "out.mp3"}, true, false},
		{"--quiet", {"in.wav"}, {"--quiet", "-b", "96", "--cbr", "in.wav"}, false, false},
		{"--quiet", {"--verbose", "in.wav"}, {"--quiet", "--verbose", "-b", "96", "--cbr", "in.wav"}, true, false},
		{"--help", {"in.wav", "out.mp3"}, {"in.wav", "out.mp3"}, false, true},
		{"in.wav out.mp3", {}, {}, false, true},
	};
	install("first");
	write_file(dir / "first/lame.cfg", "-b 96 --cbr\n");
	for (const Lameopt &c : cases) {
		SCOPED_TRACE("LAMEOPT=" + c.value + " " + ::testing::PrintToString(c.caller));
		fs::remove(log);
		fs::remove(seen);
		extra_env = {"LAMEOPT=" + c.value, "FAKE_LAME_LAMEOPT=" + seen.string()};
		const Outcome o = run(lame(c.caller, {"first", "bin"}), dir);
		EXPECT_TRUE(o.exited(0)) << o.err;
		EXPECT_EQ(lame_args(), c.lame);
		EXPECT_EQ(o.err.rfind("Calling lame with parameters: ", 0) == 0, c.echo) << o.err;
		EXPECT_EQ(fs::exists(seen), c.reaches_lame);
		if (c.reaches_lame) {
			EXPECT_EQ(read_file(seen), c.value);
		}
	}
}

TEST_F(InstalledAsLame, RefusalsHold)
{
	install("first");
	write_file(work / "in.wav", "RIFF");
	const std::pair<std::string, std::string> cases[] = {
		{"", "kelpa: ./in.wav: input and output are the same file\n"},
		{"-V 2 --tt $(touch canary)", "kelpa: lame.cfg: shell syntax in the current directory's lame.cfg; put the "
		                              "line beside lame or on PATH\n"},
	};
	for (const auto &[line, message] : cases) {
		SCOPED_TRACE(message);
		fs::remove(work / "lame.cfg");
		if (!line.empty())
			write_file(work / "lame.cfg", line + "\n");
		// Refusals are fatal errors: said even to a caller that asked lame for silence.
		const Outcome o = run(lame({"--quiet", "--tt", "T", "in.wav", "./in.wav"}, {"first", "bin"}), dir);
		EXPECT_TRUE(o.exited(2));
		EXPECT_EQ(o.err, message);
		EXPECT_FALSE(lame_args());
		EXPECT_FALSE(fs::exists(work / "canary"));
	}
}

}  // namespace
