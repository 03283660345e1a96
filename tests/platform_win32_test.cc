// Unit tests of the Windows layer: path splitting, and the exact text that cmd.exe gets for a name.
// The quoted texts are asserted here because Wine's cmd expands %NAME% later than Windows does.
#include <windows.h>

#include <gtest/gtest.h>

#include "kelpa.h"

namespace {

struct Split {
	const char *path;
	const char *directory;
	const char *base;
};

TEST(SplitPath, DriveDirectoryAndBaseName)
{
	const Split cases[] = {
		{"kelpa", "", "kelpa"},
		{"kelpa.exe", "", "kelpa"},
		{"D:\\tools\\kelpa.exe", "D:\\tools\\", "kelpa"},
		{"D:kelpa.exe", "D:", "kelpa"},
		{"tools/a.b.exe", "tools/", "a.b"},
		{"D:\\my.dir\\kelpa", "D:\\my.dir\\", "kelpa"},
		{"C:\\M\xC3\xBAsica\\kelpa.exe", "C:\\M\xC3\xBAsica\\", "kelpa"},
	};
	for (const Split &c : cases) {
		SCOPED_TRACE(c.path);
		const platform::PathParts parts = platform::split_path(c.path);
		EXPECT_EQ(parts.directory, c.directory);
		EXPECT_EQ(parts.base, c.base);
	}
}

TEST(SplitPath, PathLongerThanMaxPath)
{
	const std::string dir = "C:\\" + std::string(5000, 'd') + "\\";
	const platform::PathParts parts = platform::split_path((dir + "kelpa.exe").c_str());
	EXPECT_EQ(parts.directory, dir);
	EXPECT_EQ(parts.base, "kelpa");
}

struct Quoting {
	std::string name;
	std::string quoted;
};

TEST(AppendQuoted, PercentNeutralisedTrailingBackslashesDoubled)
{
	const Quoting cases[] = {
		{"in.wav", "in.wav"},
		{"C:\\Music\\A-Z_09@+:./x.mp3", "C:\\Music\\A-Z_09@+:./x.mp3"},
		{"out\\", "out\\"},
		{"", "\"\""},
		{"a & b", "\"a & b\""},
		{"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
		{"100%", "\"100%%cd:~,%\""},
		{"%%", "\"%%cd:~,%%%cd:~,%\""},
		{"my dir\\", "\"my dir\\\\\""},
		{"my dir\\\\", "\"my dir\\\\\\\\\""},
		{"a\\b c", "\"a\\b c\""},
		{"^!()<>|,;=", "\"^!()<>|,;=\""},
		{"Bj\xC3\xB6rk", "\"Bj\xC3\xB6rk\""},
	};
	for (const Quoting &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(platform::unquotable(c.name), nullptr);
		std::string command = "lame ";
		platform::append_quoted(command, c.name);
		EXPECT_EQ(command, "lame " + c.quoted);
	}
}

TEST(Unquotable, DoubleQuotesAndControlCharacters)
{
	for (const char *name : {"a\"b", "\"", "a\tb", "a\nb", "\x1f"})
		EXPECT_NE(platform::unquotable(name), nullptr) << name;
}

TEST(ParametersFault, OddDoubleQuotes)
{
	for (const char *text : {"--alt-preset standard", "--tt \"a b\"", "--tt \"\" -V2", "--tt 'a"})
		EXPECT_EQ(platform::parameters_fault(text), nullptr) << text;
	for (const char *text : {"--tt \"a", "\"", "--tt \"a\" \"b"})
		EXPECT_NE(platform::parameters_fault(text), nullptr) << text;
}

TEST(CommandLength, CountsUtf16Units)
{
	EXPECT_EQ(platform::command_length("lame"), 4u);
	EXPECT_EQ(platform::command_length("Bj\xC3\xB6rk"), 5u);
	EXPECT_EQ(platform::command_length("\xF0\x9F\x8E\xB5"), 2u);
	EXPECT_EQ(platform::command_limit(), 8191u);
}

TEST(DecodeText, Utf8KeptAnsiConverted)
{
	EXPECT_EQ(platform::decode_text("--tt \"Bj\xC3\xB6rk\""), "--tt \"Bj\xC3\xB6rk\"");
	if (GetACP() == 1252) {
		EXPECT_EQ(platform::decode_text("--tt \"\xE9t\xE9\""), "--tt \"\xC3\xA9t\xC3\xA9\"");
	}
	EXPECT_EQ(platform::decode_text(""), "");
}

TEST(EncoderCommand, ParametersVerbatimNamesProtected)
{
	EXPECT_EQ(encoder_command("--alt-preset standard", "in.wav", "out.mp3"),
	          "lame --alt-preset standard in.wav out.mp3");
	EXPECT_EQ(encoder_command("--alt-preset standard", "in.wav", nullptr),
	          "lame --alt-preset standard in.wav ");
	EXPECT_EQ(encoder_command("-V 2 --tt \"x y\"", "a b.wav", "c.mp3"),
	          "lame -V 2 --tt \"x y\" \"a b.wav\" c.mp3");
}

}  // namespace
