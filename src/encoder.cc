// kelpa: the lame command line, its echo on standard error, and its run.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelpa.h"

std::string arguments_text(const platform::Arguments &arguments, platform::Route route)
{
	std::string text;
	const auto add = [&text, route](const std::string &word) {
		if (!text.empty())
			text += ' ';
		platform::append_quoted(text, word, route);
	};

	std::for_each(arguments.before.begin(), arguments.before.end(), add);
	if (arguments.options == nullptr) {
		std::for_each(arguments.after.begin(), arguments.after.end(), add);
		return text;
	}
	if (!text.empty())
		text += ' ';
	text += *arguments.options;
	// The input always has a blank after it, even when no output follows.
	for (const std::string &word : arguments.after) {
		text += ' ';
		platform::append_quoted(text, word, route);
	}
	if (arguments.after.size() == 1)
		text += ' ';
	return text;
}

std::string encoder_command(const platform::Encoder &encoder, const platform::Arguments &arguments)
{
	std::string command;

	if (encoder.path.empty())
		command = "lame";
	else
		platform::append_quoted(command, encoder.path, encoder.route);
	const std::string text = arguments_text(arguments, encoder.route);
	if (!text.empty() || arguments.options != nullptr)
		command += ' ';
	return command + text;
}

// Refuses whatever would let the command do other than what the caller asked of lame.
static bool refuse_parameters(const Parameters &parameters)
{
	if (parameters.holds_nul) {
		complain(parameters.path, "NUL byte in the first line; save the file as UTF-8 or ANSI text");
		return true;
	}
	if (!parameters.trust.fault.empty()) {
		complain(parameters.path, parameters.trust.fault);
		return true;
	}
	// Whoever can leave a file where the caller encodes may set options, but must not run commands.
	if (parameters.in_current_directory && !platform::plain_parameters(parameters.text)) {
		const std::string program = platform::split_path(parameters.path.c_str()).base;
		complain(parameters.path, "shell syntax in the current directory's " + program + ".cfg; put the line beside " +
		                          program + " or on PATH");
		return true;
	}
	if (!parameters.trust.plain_only.empty() && !platform::plain_parameters(parameters.text)) {
		complain(parameters.path, parameters.trust.plain_only);
		return true;
	}
	if (const char *why = platform::parameters_fault(parameters.text)) {
		complain(parameters.path, why);
		return true;
	}
	return false;
}

// Words that the command interpreter cannot carry.
static bool refuse_words(const platform::Arguments &arguments)
{
	for (const auto *words : {&arguments.before, &arguments.after}) {
		const auto unquotable = std::find_if(words->begin(), words->end(), [](const std::string &word) {
			return platform::unquotable(word) != nullptr;
		});
		if (unquotable != words->end()) {
			complain(*unquotable, platform::unquotable(*unquotable));
			return true;
		}
	}
	return false;
}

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
// beside the input or in the last --out-dir folder that is not empty.
static std::string derived_output(const char *input, const std::vector<std::string> &kept)
{
	std::string folder = platform::split_path(input).directory;
	std::string name = std::string(input).substr(folder.size());
	for (std::size_t i = 0; i + 1 < kept.size(); i++)
		if (same_without_case(kept[i], "--out-dir") && !kept[i + 1].empty())
			folder = kept[i + 1] + '/';
	const std::size_t dot = name.rfind('.');
	static const char *const known[] = {"wav", "aif", "aiff", "raw", "pcm", "flac", "ogg",
	                                    "mp1", "mp2", "mpg", "au",  "snd", "w64"};
	const auto is_extension = [&name, dot](const char *extension) {
		return same_without_case(std::string_view(name).substr(dot + 1), extension);
	};
	if (dot != std::string::npos && dot != 0 && std::any_of(std::begin(known), std::end(known), is_extension))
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

static bool refuse(const Call &call, const platform::Encoder &encoder)
{
	if (call.parameters != nullptr && refuse_parameters(*call.parameters))
		return true;
	// The direct route takes any word: the program reads its command line itself.
	if (encoder.route == platform::Route::interpreter && refuse_words(call.arguments))
		return true;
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
	std::vector<std::string> kept = reading.kept;
	if (reading.names.size() > 1 && reading.names[0] == "--nogapout")
		kept.insert(kept.end(), {"--out-dir", reading.names[1]});
	for (auto file = gapless; file != reading.names.end() && ++file != reading.names.end();)
		if (*file != "-" && refuse_output(file->c_str(), derived_output(file->c_str(), kept).c_str()))
			return true;
	return false;
}

int run_call(const Call &call)
{
	const platform::Encoder encoder = find_encoder(call.arguments, call.program);
	if (refuse(call, encoder))
		return refused;
	if (encoder.error != 0) {
		complain(encoder.failed, platform::reason(encoder.error));
		return not_runnable;
	}
	if (encoder.only_kelpa) {
		complain("lame", "only kelpa itself found, no real lame");
		return not_found;
	}
	const platform::Command command{encoder, call.arguments, encoder_command(encoder, call.arguments)};
	const std::size_t length = platform::command_length(platform::interpreter_text(command));
	if (length > platform::command_limit()) {
		complain("lame", "command too long: " + std::to_string(length) + " characters, at most " +
		                         std::to_string(platform::command_limit()));
		return refused;
	}
	if (call.echo)
		platform::write_error_line("Calling lame with parameters: " + arguments_text(call.arguments, encoder.route));
	const platform::Ran ran = platform::run_command(command);
	if (ran.failed.empty())
		return ran.status;
	// What POSIX asks of a program that runs another one (env, nice, xargs).
	const bool absent = platform::after_failure(ran.error) == platform::Access::absent;
	complain(ran.failed, absent ? "not found" : platform::reason(ran.error));
	return absent ? not_found : not_runnable;
}

int run_encoder(const Parameters &parameters, const char *input, const char *output, const char *program)
{
	Call call;
	call.program = program;
	call.arguments.options = &parameters.text;
	call.arguments.after.emplace_back(input);
	if (output != nullptr)
		call.arguments.after.emplace_back(output);
	call.parameters = &parameters;
	call.input = input;
	call.output = output;
	return run_call(call);
}
