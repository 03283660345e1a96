// Unit tests of the POSIX layer: splitting the program path, protecting names for /bin/sh.
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kelpa.h"
#include "posix.h"
#include "support.h"

namespace {

struct Split {
	const char *path;
	const char *directory;
	const char *base;
};

TEST(SplitPath, DirectoryAndBaseName)
{
	const Split cases[] = {
		{"kelpa", "", "kelpa"},
		{"./kelpa", "./", "kelpa"},
		{"/usr/local/bin/kelpa", "/usr/local/bin/", "kelpa"},
		{"tools/a.b.exe", "tools/", "a.b"},
		{"my.dir/kelpa", "my.dir/", "kelpa"},
		{"dir/", "dir/", ""},
		{".kelpa", "", ""},
		{"", "", ""},
	};
	for (const Split &c : cases) {
		SCOPED_TRACE(c.path);
		const platform::PathParts parts = platform::split_path(c.path);
		EXPECT_EQ(parts.directory, c.directory);
		EXPECT_EQ(parts.base, c.base);
	}
}

struct Naming {
	const char *path;
	const char *name;
};

// The name kelpa was started under, as the system compares file names: exactly.
TEST(ProgramName, AsTheSystemComparesNames)
{
	const Naming cases[] = {
		{"lame", "lame"}, {"/usr/local/bin/lame", "lame"}, {"./lame-v0", "lame-v0"}, {"bin/lame/", ""},
		{"LAME", "LAME"}, {"lame.exe", "lame.exe"}, {"/opt/lame/kelpa", "kelpa"}, {"", ""},
	};
	for (const Naming &c : cases)
		EXPECT_EQ(platform::program_name(c.path), c.name) << c.path;
}

struct Quoting {
	std::string name;
	std::string quoted;
};

TEST(AppendQuoted, PlainNamesStandOthersAreSingleQuoted)
{
	const Quoting cases[] = {
		{"in.wav", "in.wav"},
		{"/music/A-Z_09@%+=:,./x.mp3", "/music/A-Z_09@%+=:,./x.mp3"},
		{"", "''"},
		{"my song.wav", "'my song.wav'"},
		{"it's", "'it'\\''s'"},
		{"''", "''\\'''\\'''"},
		{"$(x)`y`;&|<>*?~#!\\\"", "'$(x)`y`;&|<>*?~#!\\\"'"},
		{"a\nb", "'a\nb'"},
		{"Bj\xC3\xB6rk", "'Bj\xC3\xB6rk'"},
	};
	for (const Quoting &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(platform::unquotable(c.name), nullptr);
		std::string command = "lame ";
		platform::append_quoted(command, c.name);
		EXPECT_EQ(command, "lame " + c.quoted);
	}
}

// Whatever the text leaves open, file names after it would be read inside it.
TEST(ParametersFault, OpenQuotesSubstitutionsAndCommentsAreFound)
{
	const char *const sound[] = {
		"--alt-preset standard", "--tt 'a \"b\" c'", "--tt \"it's\"", "--tt it\\'s",
		"--tt \"a \\\" b\"", "--tt 'a\\'", "--tt `date`", "--tt \"$(date '+%F')\"",
		"--tc $(echo a) ${x:-b} ${#y}", "-V2 a#b --tt '# c' \\#", "( -V2 )",
		"-V2 2>/dev/null </dev/null",
	};
	const char *const open[] = {
		"--tt 'a", "--tt \"a", "--tt \"a\\\"", "--tt `date", "-V 2 \\", "--tt 'a'\\''",
		"--tt \"`\"", "-V2 #", "-V2 # note", "-V2;#", "$(echo #)", "--tt $(date", "--tt \"$(date\"",
		"${x", "${x:-'}", "a)", "(-V2", "`echo #", "--tt `echo '`'", "--tt \"${x:-\"a'\"}\"",
		"--tt \"$(echo '`')\"",
	};
	for (const char *text : sound)
		EXPECT_EQ(platform::parameters_fault(text), nullptr) << text;
	for (const char *text : open)
		EXPECT_NE(platform::parameters_fault(text), nullptr) << text;
}

// Plain options run without the shell, and are all a kelpa.cfg in the current directory may hold.
TEST(PlainParameters, WordsThatNoShellExpands)
{
	const char *const plain[] = {
		"--alt-preset standard", "  -V 2\t", "--tt \"My Title\" --tc 'ripped: 100% (no cue)'",
		"--tt=a\"b c\"d", "--tt '' \"\"", "--tt \"it's\" --ta 'say \"hi\" $x `y` \\'",
		"-b 320 -q 0 --resample 44.1 --tg=Rock,Pop @x +y :z", "--tt \"Bj\xC3\xB6rk\"", "",
	};
	const char *const not_plain[] = {
		"-V 2; x", "-V 2 >x", "--tt $HOME", "--tt \"$HOME\"", "--tt `x`", "--tt \"`x`\"",
		"--tt a\\ b", "--tt \"a\\\"\"", "--tt ~", "--tt *", "--tt a?", "--tt [a]", "--tt {a,b}",
		"-V2 #x", "--tt 'open", "--tt \"open", "--tt Bj\xC3\xB6rk", "-V 2 & x", "-V 2 | x", "(-V 2)",
		"--tt a!b", "--tt a^b", "--tt \"a\" \\", "-V\r2",
	};
	for (const char *text : plain)
		EXPECT_TRUE(platform::plain_parameters(text)) << text;
	for (const char *text : not_plain)
		EXPECT_FALSE(platform::plain_parameters(text)) << text;
}

// Every options line of up to four symbols over a letter and what sh reads specially around
// plain words (blanks, quotes of both kinds, backslashes, a dollar, a backquote): where the plain
// reading takes a line, its words are the ones the real /bin/sh gives it. All lines go to one
// shell, each through eval in a subshell of its own.
TEST(PlainParameters, EveryShortLineSplitsAsTheShellSplitsIt)
{
	const char symbols[] = {'a', ' ', '\t', '"', '\'', '\\', '$', '`'};
	std::vector<std::string> lines = {""};
	for (std::size_t from = 0; from < lines.size() && lines[from].size() < 4; from++)
		for (const char symbol : symbols)
			lines.push_back(lines[from] + symbol);
	std::vector<std::string> plain;
	std::string script;
	for (const std::string &line : lines) {
		if (!platform::plain_words(line))
			continue;
		plain.push_back(line);
		std::string quoted;
		for (const char c : line)
			quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
		script += "l='" + quoted + "'; ( eval \"set -- $l\" && for w do printf '%s\\001' \"$w\"; done ); printf '\\002'\n";
	}
	const fs::path dir = fs::temp_directory_path() / ("kelpa-plain-" + std::to_string(getpid()));
	fs::create_directories(dir);
	write_file(dir / "lines.sh", script);
	ASSERT_EQ(std::system(("cd '" + dir.string() + "' && /bin/sh lines.sh >words 2>/dev/null").c_str()), 0);
	const std::string words = read_file(dir / "words");
	fs::remove_all(dir);
	std::vector<std::string> failures;
	std::size_t start = 0;
	for (const std::string &line : plain) {
		const std::size_t end = words.find('\002', start);
		const std::string by_shell = words.substr(start, end - start);
		start = end == std::string::npos ? end : end + 1;
		std::string by_kelpa;
		const std::optional<std::vector<std::string>> read = platform::plain_words(line);
		for (const std::string &word : *read)
			by_kelpa += word + '\001';
		if (by_kelpa != by_shell)
			failures.push_back(::testing::PrintToString(line) + ": kelpa reads " + ::testing::PrintToString(by_kelpa) +
			                   ", sh " + ::testing::PrintToString(by_shell) + " (words end in \\001)");
	}
	EXPECT_GT(plain.size(), 100u);
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << plain.size() << " plain lines split otherwise; the first: "
	                              << failures.front();
}

}  // namespace
