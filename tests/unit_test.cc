// Unit tests: choosing the file names, splitting the program path, protecting names.
#include <cstdio>

#include <gtest/gtest.h>

#include "kelpa.h"

namespace {

struct Selection {
	std::vector<const char *> args;  // argument 0 included
	const char *input;
	const char *output;
};

void expect_selection(const Selection &c)
{
	SCOPED_TRACE(::testing::PrintToString(c.args));
	const FileNames names = select_file_names(static_cast<int>(c.args.size()), c.args.data());
	EXPECT_STREQ(names.input, c.input);
	EXPECT_STREQ(names.output, c.output);
}

TEST(SelectFileNames, WorkedExamples)
{
	const Selection cases[] = {
		{{"kelpa", "in.wav", "out.mp3"}, "in.wav", "out.mp3"},
		{{"kelpa", "in.wav"}, "in.wav", nullptr},
		{{"kelpa", "-b", "192", "in.wav", "out.mp3"}, "in.wav", "out.mp3"},
		{{"kelpa", "in.wav", "-b", "192", "out.mp3"}, "in.wav", "out.mp3"},
		{{"kelpa", "-h", "in.wav", "out.mp3"}, "in.wav", "out.mp3"},
		{{"kelpa", "-x", "5", "in.wav"}, "5", "in.wav"},
		{{"kelpa", "-B", "192", "in.wav"}, "192", "in.wav"},
		{{"kelpa", "in.wav", "-q", "2"}, "in.wav", "2"},
		{{"kelpa", "-f", "a.wav", "b.wav", "c.mp3"}, "b.wav", "c.mp3"},
		{{"kelpa", "-", "in.wav"}, "in.wav", nullptr},
		{{"kelpa", "-x", "abc", "def", "ghi"}, "abc", "ghi"},
		{{"kelpa", "--bitrate", "192", "in.wav"}, "192", "in.wav"},
		{{"kelpa", "-bitrate", "192", "in.wav"}, "in.wav", nullptr},
		{{"kelpa", "in.wav", "out.mp3", "extra"}, "in.wav", "out.mp3"},
		{{"kelpa", "-b", "192"}, nullptr, nullptr},
		{{"kelpa", "-b", "bb", "c", "d"}, "d", nullptr},
		{{"kelpa", "-b192", "in.wav", "out.mp3"}, "out.mp3", nullptr},
		// The quick path does not test the argument before; the passes do.
		{{"kelpa", "abc", "def"}, "abc", "def"},
		{{"kelpa", "", "out.mp3"}, "", "out.mp3"},
		{{"kelpa", "-b", "", "x.wav", "y.mp3"}, "x.wav", "y.mp3"},
		{{"kelpa", "-v"}, nullptr, nullptr},
		// Argument 0 is the argument before argument 1.
		{{"xb", "in.wav", "-x", "out.mp3"}, "in.wav", nullptr},
		{{"/bin/kelpa", "in.wav", "-x", "out.mp3"}, "in.wav", nullptr},
		{{"", "-x", "in.wav", "out.mp3"}, "in.wav", "out.mp3"},
	};
	for (const Selection &c : cases)
		expect_selection(c);
}

// "/" marks an option where it cannot begin a path.
TEST(SelectFileNames, Slash)
{
	const bool slash_is_option = platform::starts_option("/v");
	const Selection cases[] = {
		slash_is_option ? Selection{{"kelpa", "/v", "4", "in.wav", "out.mp3"}, "in.wav", "out.mp3"}
		                : Selection{{"kelpa", "/v", "4", "in.wav", "out.mp3"}, "/v", "4"},
		slash_is_option ? Selection{{"kelpa", "/music/in.wav", "out.mp3"}, "out.mp3", nullptr}
		                : Selection{{"kelpa", "/music/in.wav", "out.mp3"}, "/music/in.wav", "out.mp3"},
	};
	for (const Selection &c : cases)
		expect_selection(c);
}

struct Line {
	std::string contents;
	std::string text;
};

TEST(FirstLineParameters, CutAndTrimmed)
{
	const std::string long_line(1500, 'x');
	const Line cases[] = {
		{"-b 256\n", "-b 256"},
		{"-b 256", "-b 256"},
		{"-b 256\r\r\n", "-b 256"},
		{"-b 256\n\r", "-b 256"},
		{"-b 256 \t\n", "-b 256 \t"},
		{"   \n", "   "},
		{"\n-b 256\n", ""},
		{"\r\n", ""},
		{"", ""},
		{"\xEF\xBB\xBF-V 2\r\n", "-V 2"},
		{"-V 2 \xEF\xBB\xBF\n", "-V 2 \xEF\xBB\xBF"},
		{long_line.substr(0, 1021) + "\n", long_line.substr(0, 1021)},
		{long_line.substr(0, 1022) + "\n", long_line.substr(0, 1022)},
		{long_line + "\nsecond", long_line.substr(0, 1022)},
		{"\xEF\xBB\xBF" + long_line, long_line.substr(0, 1022)},
		{long_line.substr(0, 1021) + "\r\n", long_line.substr(0, 1021)},
	};
	for (const Line &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.contents.substr(0, 40)));
		std::FILE *file = std::tmpfile();
		ASSERT_NE(file, nullptr);
		std::fwrite(c.contents.data(), 1, c.contents.size(), file);
		std::rewind(file);
		EXPECT_EQ(first_line_parameters(file), c.text);
		std::fclose(file);
	}
}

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
		"--tc $(echo a) ${x:-b} ${#y}", "-V2 a#b --tt '# c' \\#", "--tt \"`echo '`\"", "( -V2 )",
		"-V2 2>/dev/null </dev/null",
	};
	const char *const open[] = {
		"--tt 'a", "--tt \"a", "--tt \"a\\\"", "--tt `date", "-V 2 \\", "--tt 'a'\\''",
		"--tt \"`\"", "-V2 #", "-V2 # note", "-V2;#", "$(echo #)", "--tt $(date", "--tt \"$(date\"",
		"${x", "${x:-'}", "a)", "(-V2", "`echo #", "--tt `echo '`'",
	};
	for (const char *text : sound)
		EXPECT_EQ(platform::parameters_fault(text), nullptr) << text;
	for (const char *text : open)
		EXPECT_NE(platform::parameters_fault(text), nullptr) << text;
}

TEST(EncoderCommand, ParametersVerbatimNamesProtected)
{
	EXPECT_EQ(encoder_command("--alt-preset standard", "in.wav", "out.mp3"),
	          "lame --alt-preset standard in.wav out.mp3");
	EXPECT_EQ(encoder_command("--alt-preset standard", "in.wav", nullptr),
	          "lame --alt-preset standard in.wav ");
	EXPECT_EQ(encoder_command("-V 2 --tt \"x y\"", "a b.wav", "c.mp3"),
	          "lame -V 2 --tt \"x y\" 'a b.wav' c.mp3");
}

}  // namespace
