// kelpa: what lame will read and write, and the outputs it must not be let write over.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelpa.h"
#include "message.h"

// A container that lame 3.100 reads (Debian's reads through libsndfile), as its first bytes show it.
struct Container {
	const char *name;
	std::string_view mark;  // what the file starts with
};

using namespace std::string_view_literals;

// Raw PCM, and the few kinds that libsndfile knows by their extension alone (HTK, MAT4, MPC2K,
// SD2) or by two bytes that too many files begin with (MIDI sample dump), have no mark and cannot
// be told from any other file. MPEG audio is left out: an MP3 is what lame writes, and writing one
// anew is the caller's call.
static const Container containers[] = {
	{"WAV", "RIFF"}, {"WAV", "RIFX"}, {"WAV", "RF64"}, {"WAV", "BW64"},  // with WAVE at 8
	// Sony Wave64: GUIDs in place of RIFF and WAVE, the first starting "riff".
	{"Wave64", "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"sv},
	{"AIFF", "FORM"},  // with AIFF or AIFC at 8; 8SVX and 16SV below
	{"Sun/NeXT AU", ".snd"}, {"Sun/NeXT AU", "dns."}, {"NIST SPHERE", "NIST_1A"},
	{"Creative VOC", "Creative Voice File"}, {"Ensoniq PARIS", " paf"}, {"Ensoniq PARIS", "fap "},
	{"IRCAM", "\x64\xA3\x01\x00"sv}, {"IRCAM", "\x00\x01\xA3\x64"sv}, {"IRCAM", "\x64\xA3\x02\x00"sv},
	{"IRCAM", "\x00\x02\xA3\x64"sv}, {"IRCAM", "\x64\xA3\x03\x00"sv}, {"IRCAM", "\x00\x03\xA3\x64"sv},
	{"IRCAM", "\x64\xA3\x04\x00"sv}, {"IRCAM", "\x00\x04\xA3\x64"sv},
	{"MAT5", "MATLAB 5.0 MAT-file"}, {"PVF", "PVF1\n"}, {"FastTracker XI", "Extended Instrument:"},
	{"Audio Visual Research", "2BIT"}, {"Psion WVE", "ALawSoundFile**"}, {"CAF", "caff"},
	{"FLAC", "fLaC"}, {"Ogg", "OggS"},
};

// The audio that a file's first bytes show it holds, as lame would read it; null for anything else.
static const char *audio_format(std::string_view head)
{
	const std::string_view form = head.size() >= 12 ? head.substr(8, 4) : "";
	for (const Container &c : containers) {
		if (head.substr(0, c.mark.size()) != c.mark)
			continue;
		const std::string_view name = c.name;
		if (name == "WAV" && form != "WAVE")
			continue;
		if (name == "Wave64")
			return head.size() >= 28 && head.substr(24, 4) == "wave" ? c.name : nullptr;
		if (name == "AIFF")
			return form == "AIFF" || form == "AIFC" ? "AIFF" : form == "8SVX" || form == "16SV" ? "IFF/SVX" : nullptr;
		return c.name;
	}
	return nullptr;
}

// The audio that a file holds, as its first bytes say; null for anything else or no file.
static const char *held_audio(const char *path)
{
	std::FILE *file = platform::open_regular(path);
	if (file == nullptr)
		return nullptr;
	char head[40];
	const std::size_t got = std::fread(head, 1, sizeof head, file);
	(void)std::fclose(file);  // read only: nothing is lost
	return audio_format(std::string_view(head, got));
}

// The files lame will really read and write. Plain options are read with the rest, as lame
// reads its arguments: a name among them (a.wav in "-V 2 a.wav") moves the caller's input into
// the output's place. Options with shell syntax leave only the names the caller gave. A call
// that kelpa hands lame as it came is read too: one that decodes writes a WAV.
struct Files {
	std::vector<std::string> words;
	LameReading reading;
};

static bool same_without_case(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
		return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
	});
}

// The suffixes that lame 3.100 takes for a sound file's, and replaces.
static bool common_suffix(std::string_view suffix)
{
	static const char *const known[] = {".wav", ".raw", ".mp1", ".mp2", ".mp3", ".mpg", ".mpa",
	                                    ".cda", ".ogg", ".aif", ".aiff", ".au", ".snd", ".flac",
	                                    ".wv", ".ofr", ".tak", ".mp4", ".m4a", ".pcm", ".w64"};
	return std::any_of(std::begin(known), std::end(known),
	                   [suffix](const char *known_suffix) { return same_without_case(suffix, known_suffix); });
}

// The output lame 3.100 names when given none, as its generateOutPath does: in the last
// --out-dir folder, else in the input's (none for a folder that is only the root: /a.wav gives
// a.mp3), the input's name with the extension (.mp3, or .wav to decode) in place of a sound
// file's suffix, and after any other (a.x.mp3). Beside the input a suffix that is the extension
// itself stays (a.mp3.mp3). A dot that begins the whole input is no suffix (.wav.mp3), one that
// begins only its name is (d/.wav: d/.mp3).
static std::string derived_output(const std::string &input, const std::vector<std::string> &kept,
                                  std::string_view extension)
{
	std::string out_dir;
	for (std::size_t i = 0; i + 1 < kept.size(); i++)
		if (same_without_case(kept[i], "--out-dir"))
			out_dir = kept[i + 1];
	const std::string_view separators = platform::lame_separators;
	const std::size_t last = input.find_last_of(separators);
	std::string folder = out_dir;
	if (out_dir.empty() && last != std::string::npos)
		folder = input.substr(0, input[last] == ':' ? last + 1 : last);
	if (!folder.empty() && separators.find(folder.back()) == std::string_view::npos)
		folder += separators[0];
	const std::size_t start = last == std::string::npos ? 0 : last + 1;
	std::size_t dot = input.rfind('.');
	if (dot == std::string::npos || dot < start || dot == 0)
		dot = input.size();
	const std::string_view suffix = std::string_view(input).substr(dot);
	const bool replaced = common_suffix(suffix) && !(out_dir.empty() && same_without_case(suffix, extension));
	return folder + input.substr(start, dot - start) + (replaced ? "" : std::string(suffix)) + std::string(extension);
}

static Files lame_files(const Call &call)
{
	Files files;
	files.reading.input = call.input;
	files.reading.output = call.output;
	std::optional<std::vector<std::string>> words = platform::lame_words(call.arguments);
	if (!words)
		return files;
	files.words = std::move(*words);
	std::vector<const char *> line{"lame"};
	std::transform(files.words.begin(), files.words.end(), std::back_inserter(line),
	               [](const std::string &word) { return word.c_str(); });
	const LameReading reading = read_lame_arguments(static_cast<int>(line.size()), line.data());
	if (reading.encodes || reading.decodes)
		files.reading = reading;
	return files;
}

static bool refuse_output(const char *input, const char *output)
{
	// lame refuses only identically spelled names: given x.wav and ./x.wav it
	// truncates the input and encodes what is left of it.
	if (input != nullptr && output != nullptr && platform::same_file(input, output)) {
		complain(output, "input and output are the same file");
		return true;
	}
	// Two WAVs dropped on kelpa make the second the output, and lame would write over it.
	// "-" is standard output, whatever file of that name there is.
	const bool to_file = output != nullptr && std::string_view(output) != "-";
	if (const char *audio = to_file ? held_audio(output) : nullptr) {
		complain(output, std::string("holds ") + audio + " audio; not written over");
		return true;
	}
	return false;
}

bool refuse_overwrite(const Call &call)
{
	const Files files = lame_files(call);
	const LameReading &reading = files.reading;
	const char *input = reading.input, *output = reading.output;
	// lame names an output itself where none is given; "-" is standard input, whose MP3 goes
	// to standard output.
	std::string derived;
	if (input != nullptr && output == nullptr && std::string_view(input) != "-") {
		derived = derived_output(input, reading.kept, reading.decodes ? ".wav" : ".mp3");
		output = derived.c_str();
	}
	if (refuse_output(input, output))
		return true;
	// lame names each gapless file's MP3 itself, in the --nogapout folder where one is given.
	const auto gapless = std::find(reading.names.begin(), reading.names.end(), "--nogap");
	if (gapless == reading.names.end())
		return false;
	std::vector<std::string> kept = reading.kept;
	if (reading.names.size() > 1 && reading.names[0] == "--nogapout")
		kept.insert(kept.end(), {"--out-dir", reading.names[1]});
	return std::any_of(std::next(gapless), reading.names.end(), [&kept](const std::string &file) {
		return file != "-" && refuse_output(file.c_str(), derived_output(file, kept, ".mp3").c_str());
	});
}
