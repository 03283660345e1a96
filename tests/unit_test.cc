// Unit tests: choosing the file names, reading lame's own command line, and reading the options file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "kelpa.h"
#include "support.h"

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
		{{"kelpa", "-v", "4", "song.wav", "song.mp3"}, "song.wav", "song.mp3"},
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

struct LameCase {
	std::vector<const char *> args;  // after argument 0, "lame"
	bool encodes;
	std::vector<std::string> kept;
	const char *input;
	const char *output;
	std::vector<std::string> names;
};

// lame's own reading: which options take values and how, "-", and what stays.
TEST(ReadLameArguments, AsLameReadsThem)
{
	const LameCase cases[] = {
		{{"-V", "2", "in.wav", "out.mp3"}, true, {}, "in.wav", "out.mp3", {"in.wav", "out.mp3"}},
		{{"-V2", "-b320", "-hV", "2", "-mj", "in.wav"}, true, {}, "in.wav", nullptr, {"in.wav"}},
		// A letter that takes a value ends its cluster: -mm is -m with the value m.
		{{"-mm", "in.wav", "out.mp3"}, true, {}, "in.wav", "out.mp3", {"in.wav", "out.mp3"}},
		{{"-ms", "-mr", "in.wav"}, true, {}, "in.wav", nullptr, {"in.wav"}},
		{{"--resample", "44100", "-b", "320", "-h", "tmp.wav", "out.mp3"}, true, {}, "tmp.wav", "out.mp3",
		 {"tmp.wav", "out.mp3"}},
		{{"-q", "5", "--tt", "Title", "--ta", "Artist", "in.wav", "out.mp3"}, true,
		 {"--tt", "Title", "--ta", "Artist"}, "in.wav", "out.mp3", {"in.wav", "out.mp3"}},
		// Long options without case; their values may look like anything.
		{{"--TT", "-V", "--Tc", "", "in.wav"}, true, {"--TT", "-V", "--Tc", ""}, "in.wav", nullptr, {"in.wav"}},
		{{"-r", "-s", "44.1", "-", "out.mp3"}, true, {"-r", "-s", "44.1"}, "-", "out.mp3", {"-", "out.mp3"}},
		{{"-rxs48", "--bitwidth", "24", "--unsigned", "--big-endian", "-", "-"}, true,
		 {"-r", "-x", "-s", "48", "--bitwidth", "24", "--unsigned", "--big-endian"}, "-", "-", {"-", "-"}},
		{{"-Sb", "128", "--quiet", "--disptime", "5", "in.wav"}, true, {"-S", "--quiet", "--disptime", "5"},
		 "in.wav", nullptr, {"in.wav"}},
		// A number lame reads only where one starts the argument; where none does, it warns and
		// reads the argument as what it is, and the rest of a word of short options on.
		{{"-V", "in.wav", "out.mp3"}, true, {}, "in.wav", "out.mp3", {"in.wav", "out.mp3"}},
		{{"in.wav", "-s"}, true, {}, "in.wav", nullptr, {"in.wav"}},
		{{"-s", "x", "-b", ".5", "-Vs", "48"}, true, {"-s", "48"}, "x", ".5", {"x", ".5"}},
		{{"-V", "-2", "-s", " 4x", "-q", "+1", "--scale", "inf", "-b", "0x", "in.wav"}, true,
		 {"-s", " 4x"}, "in.wav", nullptr, {"in.wav"}},
		{{"-q", ".5", "in.wav"}, true, {}, ".5", "in.wav", {".5", "in.wav"}},
		{{"-VS", "-rs48x", "in.wav"}, true, {"-S", "-r", "-s", "48x"}, "in.wav", nullptr, {"in.wav"}},
		{{"-Z", "-Z2", "-Z", "3", "-Z", "x", "in.wav"}, true, {}, "x", "in.wav", {"x", "in.wav"}},
		{{"--Resample", "", "in.wav"}, true, {}, "in.wav", nullptr, {"in.wav"}},
		// Presets take "fast" and "cbr" before their name.
		{{"--preset", "fast", "standard", "a.wav", "--alt-preset", "cbr", "192", "b.mp3"}, true, {},
		 "a.wav", "b.mp3", {"a.wav", "b.mp3"}},
		// An empty name fills no place; "-" past two is passed over; any other name lame refuses.
		{{"", "in.wav", "", "out.mp3", "-"}, true, {}, "in.wav", "out.mp3", {"in.wav", "out.mp3"}},
		{{"a.wav", "b.mp3", "c"}, false, {}, "a.wav", "b.mp3", {"a.wav", "b.mp3"}},
		{{"a.wav", "b.mp3", ""}, false, {}, "a.wav", "b.mp3", {"a.wav", "b.mp3"}},
		{{"-V", "x", "in.wav", "out.mp3"}, false, {}, "x", "in.wav", {"x", "in.wav"}},
		// So it refuses an option it does not know, and "--".
		{{"--bitrate", "in.wav"}, false, {}, nullptr, nullptr, {}},
		{{"-S", "-yS", "in.wav"}, false, {"-S"}, nullptr, nullptr, {}},
		{{"in.wav", "--", "out.mp3"}, false, {}, "in.wav", nullptr, {"in.wav"}},
		{{"-bK", "in.wav"}, false, {}, nullptr, nullptr, {}},
		// --nogapout names the output, and --nogap's directory.
		{{"--nogapout", "x.mp3", "in.wav"}, true, {}, "in.wav", "x.mp3", {"in.wav", "x.mp3"}},
		{{"in.wav", "out.mp3", "--nogapout", "x.mp3"}, true, {}, "in.wav", "x.mp3", {"in.wav", "x.mp3"}},
		{{"in.wav", "out.mp3", "--nogapout"}, true, {}, "in.wav", nullptr, {"in.wav"}},
		{{"--out-dir", "mp3", "--tg", "Rock", "in.wav"}, true, {"--out-dir", "mp3", "--tg", "Rock"}, "in.wav",
		 nullptr, {"in.wav"}},
		{{"a.wav", "--nogap", "b.wav", "-V2", "c.wav"}, true, {}, nullptr, nullptr,
		 {"--nogap", "b.wav", "c.wav"}},
		{{"--nogapout", "dir", "--nogap", "a.wav", "b.wav"}, true, {}, nullptr, nullptr,
		 {"--nogapout", "dir", "--nogap", "a.wav", "b.wav"}},
		{{"in.wav", "--nogap"}, true, {}, "in.wav", nullptr, {"in.wav"}},
		// Calls that do not encode.
		{{}, false, {}, nullptr, nullptr, {}},
		{{"--version"}, false, {}, nullptr, nullptr, {}},
		{{"in.wav", "out.mp3", "--longhelp"}, false, {}, "in.wav", "out.mp3", {"in.wav", "out.mp3"}},
		{{"-?"}, false, {}, nullptr, nullptr, {}},
		{{"--preset", "help", "in.wav"}, false, {}, "in.wav", nullptr, {"in.wav"}},
		{{"--decode", "x.mp3", "x.wav"}, false, {}, "x.mp3", "x.wav", {"x.mp3", "x.wav"}},
		{{"-V", "2", "--tt", "in.wav"}, false, {"--tt", "in.wav"}, nullptr, nullptr, {}},
	};
	for (const LameCase &c : cases) {
		std::vector<const char *> argv = {"lame"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
		const LameReading reading = read_lame_arguments(static_cast<int>(argv.size()), argv.data());
		EXPECT_EQ(reading.encodes, c.encodes);
		EXPECT_EQ(reading.kept, c.kept);
		EXPECT_STREQ(reading.input, c.input);
		EXPECT_STREQ(reading.output, c.output);
		EXPECT_EQ(reading.names, c.names);
	}
}

// A call that asks (help, a version, a licence, a list) or decodes encodes nothing, wherever its
// option stands and whether files come alone, as a pair, or gathered by --nogap.
TEST(ReadLameArguments, AskingCallsNeverEncode)
{
	const std::vector<std::vector<const char *>> asking = {
		{"-?"}, {"--help"}, {"--usage"}, {"--longhelp"}, {"--version"}, {"--license"}, {"--genre-list"},
		{"--decode"}, {"--preset", "help"}, {"--alt-preset", "fast", "help"},
	};
	const std::vector<std::vector<const char *>> files = {
		{}, {"a.wav"}, {"a.wav", "b.mp3"}, {"--nogap", "a.wav", "b.wav"}, {"--nogapout", "dir", "--nogap", "a.wav", "b.wav"},
		{"a.wav", "--nogap", "b.wav", "c.wav"},
	};
	for (const auto &ask : asking) {
		for (const auto &names : files) {
			for (std::size_t at = 0; at <= names.size(); at++) {
				if (at > 0 && std::strcmp(names[at - 1], "--nogapout") == 0)
					continue;  // not between an option and its value
				std::vector<const char *> argv = {"lame"};
				argv.insert(argv.end(), names.begin(), names.begin() + static_cast<long>(at));
				argv.insert(argv.end(), ask.begin(), ask.end());
				argv.insert(argv.end(), names.begin() + static_cast<long>(at), names.end());
				SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
				EXPECT_FALSE(read_lame_arguments(static_cast<int>(argv.size()), argv.data()).encodes);
			}
		}
	}
}

// lame's display is set by the last option that speaks of it: only --quiet and --silent silence it.
TEST(ReadLameArguments, SilenceAsLameHasIt)
{
	const std::pair<std::vector<const char *>, bool> cases[] = {
		{{"--quiet", "in.wav"}, true},
		{{"--SILENT", "-V", "2", "in.wav"}, true},
		{{"--verbose", "--Quiet", "in.wav"}, true},
		{{"-S", "--quiet", "in.wav"}, true},
		{{"--quiet", "--nohist", "--disptime", "1", "in.wav"}, true},
		{{"in.wav"}, false},
		{{"-S", "in.wav"}, false},
		{{"--brief", "in.wav"}, false},
		{{"--quiet", "-S", "in.wav"}, false},
		{{"--silent", "-hS", "in.wav"}, false},
		{{"--quiet", "--brief", "in.wav"}, false},
		{{"--silent", "--verbose", "in.wav"}, false},
		{{"--tt", "--quiet", "in.wav"}, false},  // a title
		{{"--quie", "in.wav"}, false},           // not lame's
	};
	for (const auto &[args, silent] : cases) {
		std::vector<const char *> argv = {"lame"};
		argv.insert(argv.end(), args.begin(), args.end());
		SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
		EXPECT_EQ(read_lame_arguments(static_cast<int>(argv.size()), argv.data()).silent, silent);
	}
}

// LAMEOPT's words, as lame 3.100 reads them (each case tried on it with tags for words).
TEST(LameoptWords, AsLameSplitsThem)
{
	const std::pair<std::string, std::vector<std::string>> cases[] = {
		{"", {}},
		{"   ", {}},
		{"-V 2", {"-V", "2"}},
		{" \t--tt\nX\r\v\f-b  32 ", {"--tt", "X", "-b", "32"}},
		{"--tt \"a b\" -b 32", {"--tt", "a b", "-b", "32"}},
		{"\"--tt\"\"X\"", {"--tt", "X"}},
		{"--tt \"a b\"c", {"--tt", "a b", "c"}},
		{"--tt x\"a b\"", {"--tt", "x\"a", "b\""}},
		{"--tt 'a b'", {"--tt", "'a", "b'"}},
		{"--tt a\\ b", {"--tt", "a\\", "b"}},
		{"--tt \"\"", {"--tt", ""}},
		{"--tt \"\"\"\"", {"--tt", "", ""}},
		{"--tt \"a  b", {"--tt", "a  b"}},
		{"--tt \" ", {"--tt", " "}},
		{"--tt \"", {"--tt"}},
		{"--tt X\"", {"--tt", "X\""}},
	};
	for (const auto &[value, words] : cases) {
		SCOPED_TRACE(value);
		EXPECT_EQ(lameopt_words(value), words);
	}
}

// A word as the command interpreter is given it.
std::string quoted(const std::string &word)
{
	std::string text;
	platform::append_quoted(text, word);
	return text;
}

struct Composition {
	std::string encoder;  // empty: the bare word
	platform::Arguments arguments;
	std::string start;  // the command up to the names
};

// The command word and the words before are protected, the options text goes in as written, the
// names follow (how, each platform's tests say).
TEST(EncoderCommand, OptionsVerbatimWordsProtected)
{
	const std::string standard = "--alt-preset standard", titled = "-V 2 --tt \"x y\"";
	const Composition cases[] = {
		{"", {{}, &standard, {"in.wav", "out.mp3"}}, "lame --alt-preset standard "},
		{"", {{}, &titled, {"a b.wav", "c.mp3"}}, "lame -V 2 --tt \"x y\" "},
		{"/opt/lame/lame", {{}, &standard, {"in.wav"}}, "/opt/lame/lame --alt-preset standard "},
		{"/opt/my lame/lame", {{}, &standard, {"in.wav"}}, quoted("/opt/my lame/lame") + " --alt-preset standard "},
		{"", {{"--tt", "a b", "-s", ""}, &standard, {"--nogap", "a.wav", "b.wav"}},
		 "lame --tt " + quoted("a b") + " -s " + quoted("") + " --alt-preset standard "},
		{"", {{"--version"}, nullptr, {}}, "lame " + quoted("--version")},
		{"", {{}, nullptr, {}}, "lame"},
	};
	// Protected words must differ from bare ones for the cases to tell them apart.
	ASSERT_NE(quoted("a b"), "a b");
	for (const Composition &c : cases) {
		SCOPED_TRACE(c.start);
		platform::Encoder encoder;
		encoder.path = c.encoder;
		const std::string command = encoder_command(encoder, c.arguments);
		EXPECT_EQ(command.substr(0, c.start.size()), c.start);
		EXPECT_EQ(command.size() > c.start.size(), !c.arguments.after.empty()) << command;
	}
}

struct Naming {
	const char *argv0;
	bool lame;
};

// Under the name lame, or a name that starts with "lame-", kelpa reads lame's command line.
TEST(ReadsAsLame, ByName)
{
	const Naming cases[] = {
		{"lame", true}, {"lame-kelpa", true}, {"lame-v0", true}, {"lame-", true}, {"kelpa", false},
		{"lamer", false}, {"lame_v0", false}, {"kelpa-lame", false}, {"xlame-v0", false}, {"", false},
	};
	for (const Naming &c : cases) {
		EXPECT_EQ(reads_as_lame(c.argv0), c.lame) << c.argv0;
		EXPECT_EQ(reads_as_lame(("bin/" + std::string(c.argv0)).c_str()), c.lame) << c.argv0;
	}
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
		// ANSI text that starts like a byte-order mark, and a NUL byte, which the reader keeps.
		{"\xFF\n-V 9", "\xFF"},
		{"\xFE\xFE\r\n", "\xFE\xFE"},
		{std::string("-V\0 2\n", 6), std::string("-V\0 2", 5)},
		// UTF-16, as Notepad's "Unicode" and Windows PowerShell save it: its first line, in UTF-8.
		{utf16_file(u"-V 0\r\n-V 9\r\n"), "-V 0"},
		{utf16_file(u"-V 0\r\n-V 9\r\n", true), "-V 0"},
		{utf16_file(u"--tt \"Bj\u00F6rk \u2013 \U0001F3B5\" \u041A\u0A0D"),
		 "--tt \"Bj\xC3\xB6rk \xE2\x80\x93 \xF0\x9F\x8E\xB5\" \xD0\x9A\xE0\xA8\x8D"},
		{utf16_file(u"-V 0 \xD800 \xDC00"), "-V 0 \xEF\xBF\xBD \xEF\xBF\xBD"},
		{utf16_file(u"-V 0") + "\x20", "-V 0"},
		{utf16_file(u""), ""},
		{utf16_file(u"\r\n-V 9"), ""},
		{utf16_file(std::u16string(1500, u'x')), long_line.substr(0, 1022)},
		// Cut on a whole character: 340 dashes of three bytes each.
		{utf16_file(std::u16string(400, u'\u2013')), [] {
			 std::string dashes;
			 for (int i = 0; i < 340; i++)
				 dashes += "\xE2\x80\x93";
			 return dashes;
		 }()},
		{utf16_file(std::u16string(u"-V\0 2", 5)), std::string("-V\0 2", 5)},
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

// UTF-8 of one code point, written out here to judge the reader by.
std::string utf8(char32_t c)
{
	const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
	if (c < 0x80)
		return {byte(c)};
	if (c < 0x800)
		return {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))};
	if (c < 0x10000)
		return {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
	return {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
}

// What a line of UTF-16 units reads as: a high surrogate (D800 to DBFF) followed by a low one
// (DC00 to DFFF) is one character, any other surrogate the replacement character.
std::string expected_utf8(const std::u16string &units)
{
	std::string text;
	for (std::size_t i = 0; i < units.size(); i++) {
		const char32_t unit = units[i];
		const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
		if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
			text += utf8(0x10000 + (unit - 0xD800) * 0x400 + (units[++i] - 0xDC00));
		else
			text += utf8(high || low ? 0xFFFD : unit);
	}
	return text;
}

// Every sequence of up to three UTF-16 units taken from each end of each range (of UTF-8's
// lengths, of the surrogates), in either byte order, at the end of the file and before a line
// feed: the reader gives what the ranges say.
TEST(FirstLineParameters, Utf16AtEveryEdge)
{
	const char16_t edges[] = {0x0001, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
	                          0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
	std::vector<std::u16string> lines = {u""};
	for (int length = 1; length <= 3; length++) {
		const std::size_t shorter = lines.size();
		for (std::size_t i = 0; i < shorter; i++)
			if (lines[i].size() == static_cast<std::size_t>(length - 1))
				for (const char16_t edge : edges)
					lines.push_back(lines[i] + edge);
	}
	std::vector<std::string> failures;
	for (const std::u16string &line : lines) {
		for (const bool big_endian : {false, true}) {
			for (const std::u16string &end : {std::u16string(), std::u16string(u"\n-V 9")}) {
				std::FILE *file = std::tmpfile();
				ASSERT_NE(file, nullptr);
				const std::string contents = utf16_file(line + end, big_endian);
				std::fwrite(contents.data(), 1, contents.size(), file);
				std::rewind(file);
				const std::string got = first_line_parameters(file);
				std::fclose(file);
				if (got != expected_utf8(line)) {
					std::string units;
					for (const char16_t unit : line) {
						char hex[8];
						std::snprintf(hex, sizeof hex, " %04X", static_cast<unsigned>(unit));
						units += hex;
					}
					failures.push_back("units" + units + (big_endian ? " (big-endian)" : "") +
					                   (end.empty() ? "" : " before a line feed") + ": read as " +
					                   ::testing::PrintToString(got) + ", not " + ::testing::PrintToString(expected_utf8(line)));
				}
			}
		}
	}
	EXPECT_TRUE(failures.empty()) << failures.size() << " sequences read wrongly; the first: " << failures.front();
}


TEST(WrapWords, AtBlanksWithinTheWidth)
{
	const struct {
		const char *text;
		std::size_t width;
		std::vector<std::string> lines;
	} cases[] = {
		{"", 10, {}},
		{"one", 10, {"one"}},
		{"one two three", 7, {"one two", "three"}},
		{"one two three", 8, {"one two", "three"}},
		{"exactly10c next", 10, {"exactly10c", "next"}},
		{"a C:\\a\\path\\longer\\than\\the\\width b", 8, {"a", "C:\\a\\path\\longer\\than\\the\\width", "b"}},
		{"x y", 1, {"x", "y"}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(wrap_words(c.text, c.width), c.lines) << c.text << " at " << c.width;
}

// A folder of the test's own, beside which kelpa and its lame- names are taken to lie.
class Options : public ::testing::Test {
protected:
	fs::path dir = fs::temp_directory_path() / ("kelpa-options-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
	                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
	void SetUp() override
	{
		fs::remove_all(dir);
		fs::create_directories(dir);
		// Whatever the umask: a folder or file that others may change is refused.
		fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
		                             fs::perms::others_read | fs::perms::others_exec);
	}
	void write(const std::string &name, const std::string &contents) const
	{
		write_file(dir / name, contents);
		fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
		                                    fs::perms::others_read);
	}
	void TearDown() override { fs::remove_all(dir); }
	std::string program(const char *name) const { return (dir / name).string(); }
};

// One setting for every program installed beside kelpa, unless a program has its own.
TEST_F(Options, LameNamesShareKelpasFileUnlessTheyHaveTheirOwn)
{
	const struct {
		const char *what;
		const char *program;
		std::vector<std::pair<const char *, const char *>> files;
		const char *text;
		const char *file;  // the one read; null: none
	} cases[] = {
		{"kelpa reads its own", "kelpa", {{"kelpa.cfg", "-V 1\n"}, {"lame-kelpa.cfg", "-V 2\n"}}, "-V 1", "kelpa.cfg"},
		{"a lame- name without its own reads kelpa's", "lame-kelpa", {{"kelpa.cfg", "-V 1\n"}}, "-V 1", "kelpa.cfg"},
		{"a lame- name with its own keeps it", "lame-eac", {{"kelpa.cfg", "-V 1\n"}, {"lame-eac.cfg", "-V 3\n"}},
		 "-V 3", "lame-eac.cfg"},
		{"its own with an empty line: the default, not kelpa's", "lame-eac",
		 {{"kelpa.cfg", "-V 1\n"}, {"lame-eac.cfg", "\n"}}, default_parameters, "lame-eac.cfg"},
		{"neither: the default", "lame-kelpa", {}, default_parameters, nullptr},
		{"lame itself has no kelpa beside it", "lame", {{"kelpa.cfg", "-V 1\n"}}, default_parameters, nullptr},
		{"nor has another name for kelpa", "kelpa-fast", {{"kelpa.cfg", "-V 1\n"}}, default_parameters, nullptr},
		{"a folder of kelpa's name is no file", "lame-kelpa", {{"kelpa.cfg/", ""}}, default_parameters, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		for (const auto &[name, contents] : c.files) {
			const std::string path = name;
			if (path.back() == '/')
				fs::create_directories(dir / path);
			else
				write(path, contents);
		}
		const Parameters parameters = read_encoder_parameters(program(c.program).c_str());
		EXPECT_EQ(parameters.text, c.text);
		EXPECT_EQ(parameters.path, c.file == nullptr ? "" : (dir / c.file).string());
	}
}

TEST_F(Options, DescribedAsTheyWouldBeUsed)
{
	constexpr std::size_t width = 40;
	const std::string cfg = (dir / "kelpa.cfg").string();
	const struct {
		const char *what;
		std::optional<std::string> contents;  // of kelpa.cfg; none: no file
		std::vector<std::string> told;        // what the lines must say, in order
		std::string own_line;                 // a line that must stand alone, as it is
	} cases[] = {
		{"no file", std::nullopt, {"No options file", cfg, "--alt-preset standard", "first line of that file"}, ""},
		{"an empty line", "\r\n-V 0\r\n", {"is empty", "--alt-preset standard", "write them on that line"}, ""},
		{"a line, shown as read", "\xEF\xBB\xBF-V 2 --tc \"Ripped by Tom & Jerry, with a long comment\"\r\n",
		 {cfg, "edit that line"}, "  -V 2 --tc \"Ripped by Tom & Jerry, with a long comment\""},
		{"refused", "--tt \"open\r\n", {"would refuse", cfg, "encode nothing", "double quote"}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		if (c.contents)
			write("kelpa.cfg", *c.contents);
		for (const char *name : {"kelpa", "lame-kelpa"}) {
			const std::vector<std::string> lines = describe_options(program(name).c_str(), width);
			std::string all;
			for (const std::string &line : lines) {
				all += line + " ";
				// Only a word that is longer, or the options line, may pass the width.
				EXPECT_TRUE(line.size() <= width || line.find(' ') == std::string::npos || line.rfind("  ", 0) == 0)
					<< line;
			}
			if (!c.own_line.empty()) {
				EXPECT_NE(std::find(lines.begin(), lines.end(), c.own_line), lines.end()) << name << ": " << all;
			}
			std::size_t at = 0;
			for (const std::string &part : c.told) {
				const std::size_t found = all.find(part, at);
				EXPECT_NE(found, std::string::npos) << name << ": " << part << " in\n" << all;
				at = found == std::string::npos ? at : found + part.size();
			}
		}
	}
}

}  // namespace
