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

// "WAV" or "AIFF" when a file's first bytes show that it holds such audio.
static const char *audio_format(std::string_view head)
{
	const std::string_view chunk = head.substr(0, 4), form = head.size() >= 12 ? head.substr(8, 4) : "";
	// RIFF, its big-endian twin RIFX, and the 64-bit RF64 and BW64 hold WAVE data alike.
	const std::string_view riffs[] = {"RIFF", "RIFX", "RF64", "BW64"};
	if (form == "WAVE" && std::find(std::begin(riffs), std::end(riffs), chunk) != std::end(riffs))
		return "WAV";
	if (chunk == "FORM" && (form == "AIFF" || form == "AIFC"))
		return "AIFF";
	return nullptr;
}

// The audio that a file holds, as its first bytes say; null for anything else or no file.
static const char *held_audio(const char *path)
{
	std::FILE *file = platform::open_regular(path);
	if (file == nullptr)
		return nullptr;
	char head[12];
	const std::size_t got = std::fread(head, 1, sizeof head, file);
	(void)std::fclose(file);  // read only: nothing is lost
	return audio_format(std::string_view(head, got));
}

// The files lame will really read and write. Plain options are read with the rest, as lame
// reads its arguments: a name among them (a.wav in "-V 2 a.wav") moves the caller's input into
// the output's place. Options with shell syntax leave only the names the caller gave.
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

// The output lame 3.100 names when given none: the input's name with .mp3 in place of the
// extension of a sound file it knows (a.wav, a.aiff) and after any other (a.mp3.mp3, a.x.mp3),
// beside the input or in the last --out-dir folder that is not empty. A dot that begins the
// whole input is no extension's (.wav.mp3), one that begins only its name is (d/.wav: d/.mp3).
static std::string derived_output(const char *input, const std::vector<std::string> &kept)
{
	const std::string own_folder = platform::split_path(input).directory;
	std::string folder = own_folder;
	std::string name = std::string(input).substr(own_folder.size());
	for (std::size_t i = 0; i + 1 < kept.size(); i++)
		if (same_without_case(kept[i], "--out-dir") && !kept[i + 1].empty())
			folder = kept[i + 1] + '/';
	const std::size_t dot = name.rfind('.');
	static const char *const known[] = {"wav", "aif", "aiff", "raw", "pcm", "flac", "ogg",
	                                    "mp1", "mp2", "mpg", "au",  "snd", "w64"};
	const auto is_extension = [&name, dot](const char *extension) {
		return same_without_case(std::string_view(name).substr(dot + 1), extension);
	};
	if (dot != std::string::npos && own_folder.size() + dot != 0 &&
	    std::any_of(std::begin(known), std::end(known), is_extension))
		name.erase(dot);
	return folder + name + ".mp3";
}

static Files lame_files(const Call &call)
{
	Files files;
	files.reading.input = call.input;
	files.reading.output = call.output;
	if (call.arguments.options == nullptr)
		return files;
	std::optional<std::vector<std::string>> words = platform::lame_words(call.arguments);
	if (!words)
		return files;
	files.words = std::move(*words);
	std::vector<const char *> line{"lame"};
	std::transform(files.words.begin(), files.words.end(), std::back_inserter(line),
	               [](const std::string &word) { return word.c_str(); });
	const LameReading reading = read_lame_arguments(static_cast<int>(line.size()), line.data());
	if (reading.encodes)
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
		derived = derived_output(input, reading.kept);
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
		return file != "-" && refuse_output(file.c_str(), derived_output(file.c_str(), kept).c_str());
	});
}
