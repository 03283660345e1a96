// Unit tests: choosing the file names and reading the parameters file.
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

}  // namespace
