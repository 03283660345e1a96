// kelpa: lame's own command line, read as lame 3.100 reads it, for a kelpa installed as lame.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "kelpa.h"

namespace {

constexpr LameRole replaced = LameRole::replaced, kept = LameRole::kept, answers = LameRole::answers;

}  // namespace

// Every option of lame 3.100, from its --longhelp, its manual page and what it
// accepts. lame.cfg replaces only the caller's choice of how to encode; what the
// caller says of anything else is the caller's and stays.
const std::vector<LameOption> &lame_options()
{
	static const std::vector<LameOption> options = {
		{"-a", false, replaced},  // downmix to mono
		{"-b", true, replaced},   {"-B", true, replaced},  {"-c", false, replaced},  // copyright bit
		{"-d", false, replaced},  // obsolete
		{"-e", true, replaced},   {"-f", false, replaced}, {"-F", false, replaced},
		{"-h", false, replaced},  {"-k", false, replaced},  // obsolete
		{"-m", true, replaced},   {"-o", false, replaced},  // non-original bit
		{"-p", false, replaced},  {"-q", true, replaced},
		{"-r", false, kept},      // the input is raw PCM
		{"-s", true, kept},       // its sampling rate
		{"-S", false, kept},      // no progress display
		{"-t", false, replaced},  {"-T", false, replaced}, {"-v", false, replaced}, {"-V", true, replaced},
		{"-x", false, kept},      // the input's bytes are swapped
		{"-X", true, replaced},   {"-Y", false, replaced}, {"-Z", true, replaced},
		{"-?", false, answers},
		// What the input is.
		{"--bitwidth", true, kept}, {"--signed", false, kept}, {"--unsigned", false, kept},
		{"--little-endian", false, kept}, {"--big-endian", false, kept}, {"--mp1input", false, kept},
		{"--mp2input", false, kept}, {"--mp3input", false, kept}, {"--ogginput", false, kept},
		{"--ignorelength", false, kept}, {"--decode-mp3delay", true, kept},
		// What the track is.
		{"--tt", true, kept}, {"--ta", true, kept}, {"--tl", true, kept}, {"--ty", true, kept}, {"--tc", true, kept},
		{"--tn", true, kept}, {"--tg", true, kept}, {"--ti", true, kept}, {"--tv", true, kept},
		{"--add-id3v2", false, kept}, {"--id3v1-only", false, kept}, {"--id3v2-only", false, kept},
		{"--id3v2-utf16", false, kept}, {"--id3v2-latin1", false, kept}, {"--id3v2-ucs2", false, kept},
		{"--space-id3v1", false, kept}, {"--pad-id3v2", false, kept}, {"--pad-id3v2-size", true, kept},
		{"--ignore-tag-errors", false, kept},
		// Where the output goes, and how it is delivered.
		{"--out-dir", true, kept}, {"--nogap", false, kept}, {"--nogapout", true, kept}, {"--flush", false, kept},
		// What lame shows.
		{"--quiet", false, kept}, {"--silent", false, kept}, {"--verbose", false, kept}, {"--brief", false, kept},
		{"--nohist", false, kept}, {"--disptime", true, kept},
		// Calls that do not encode.
		{"--help", false, answers}, {"--usage", false, answers}, {"--longhelp", false, answers},
		{"--version", false, answers}, {"--license", false, answers}, {"--genre-list", false, answers},
		{"--decode", false, answers},
		// How to encode.
		{"--preset", true, replaced}, {"--alt-preset", true, replaced}, {"--r3mix", false, replaced},
		{"--cbr", false, replaced}, {"--abr", true, replaced}, {"--vbr-old", false, replaced},
		{"--vbr-new", false, replaced}, {"--vbr-mtrh", false, replaced}, {"--comp", true, replaced},
		{"--freeformat", false, replaced}, {"--nores", false, replaced}, {"--strictly-enforce-ISO", false, replaced},
		{"--buffer-constraint", true, replaced}, {"--nogaptags", false, replaced},
		{"--scale", true, replaced}, {"--scale-l", true, replaced}, {"--scale-r", true, replaced},
		{"--gain", true, replaced}, {"--swap-channel", false, replaced},
		{"--replaygain-fast", false, replaced}, {"--replaygain-accurate", false, replaced},
		{"--noreplaygain", false, replaced}, {"--clipdetect", false, replaced},
		{"--lowpass", true, replaced}, {"--lowpass-width", true, replaced}, {"--highpass", true, replaced},
		{"--highpass-width", true, replaced}, {"--resample", true, replaced}, {"--noasm", true, replaced},
		// lame's developer-only switches, which it ignores with a warning.
		{"--noath", false, replaced}, {"--athonly", false, replaced}, {"--athshort", false, replaced},
		{"--athlower", true, replaced}, {"--athtype", true, replaced}, {"--athaa-type", true, replaced},
		{"--athaa-sensitivity", true, replaced}, {"--athcurve", true, replaced}, {"--short", false, replaced},
		{"--noshort", false, replaced}, {"--allshort", false, replaced}, {"--temporal-masking", true, replaced},
		{"--notemp", false, replaced}, {"--nssafejoint", false, replaced}, {"--nsmsfix", true, replaced},
		{"--ns-bass", true, replaced}, {"--ns-alto", true, replaced}, {"--ns-treble", true, replaced},
		{"--ns-sfb21", true, replaced}, {"--nspsytune", false, replaced}, {"--interch", true, replaced},
		{"--substep", true, replaced}, {"--sfscale", false, replaced}, {"--tune", true, replaced},
		{"--maskingadjust", true, replaced}, {"--maskingadjustshort", true, replaced},
		{"--sbgain", true, replaced}, {"--shortthreshold", true, replaced}, {"--no-preset-tune", false, replaced},
		{"--debug-file", true, replaced},
	};
	return options;
}

namespace {

bool same_without_case(const char *a, const char *b)
{
	for (; *a != '\0' && *b != '\0'; a++, b++)
		if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
			return false;
	return *a == *b;
}

template <typename Match>
const LameOption *find_option(Match match)
{
	const std::vector<LameOption> &options = lame_options();
	const auto found = std::find_if(options.begin(), options.end(), match);
	return found == options.end() ? nullptr : &*found;
}

// Long options are told apart without case, short ones by it.
const LameOption *long_option(const char *arg)
{
	return find_option([arg](const LameOption &o) { return o.name[1] == '-' && same_without_case(o.name, arg); });
}

const LameOption *short_option(char letter)
{
	return find_option([letter](const LameOption &o) { return o.name[1] == letter && o.name[2] == '\0'; });
}

// lame's state as it reads its arguments.
struct Reader {
	Reader(int count, const char *const *vector) : argc(count), argv(vector) {}

	int argc;
	const char *const *argv;
	int i = 1;
	LameReading reading;
	bool answers = false;
	bool gapless = false;
	std::vector<const char *> gapless_files;
	std::vector<const char *> excess;

	// The next argument, taken as a value; empty at the end, as lame has it.
	const char *next_value() { return i + 1 < argc ? argv[++i] : ""; }

	void file_name(const char *arg);
	void long_form(const char *arg);
	void short_forms(const char *arg);
	void keep(const std::string &option, const LameOption &o, const char *value);
};

// Fills the input, then the output. A name lame cannot place makes it refuse
// ("excess arg"): such names stay, so that lame still does; a "-" past the two
// and an empty name into an empty place lame passes over.
void Reader::file_name(const char *arg)
{
	const bool dash = std::strcmp(arg, "-") == 0;
	if (gapless && !dash) {
		gapless_files.push_back(arg);
	} else if (reading.input == nullptr || reading.output == nullptr) {
		if (arg[0] != '\0')
			(reading.input == nullptr ? reading.input : reading.output) = arg;
	} else if (!dash) {
		excess.push_back(arg);
	}
}

// lame's display is set by the last option that speaks of it.
bool asks_silence(const char *name)
{
	return std::strcmp(name, "--quiet") == 0 || std::strcmp(name, "--silent") == 0;
}

bool sets_display(const char *name)
{
	return asks_silence(name) || std::strcmp(name, "-S") == 0 || std::strcmp(name, "--brief") == 0 ||
	       std::strcmp(name, "--verbose") == 0;
}

void Reader::keep(const std::string &option, const LameOption &o, const char *value)
{
	if (o.role == LameRole::answers)
		answers = true;
	if (o.role != LameRole::kept)
		return;
	if (sets_display(o.name))
		reading.silent = asks_silence(o.name);
	reading.kept.push_back(option);
	if (o.value)
		reading.kept.emplace_back(value);
}

void Reader::long_form(const char *arg)
{
	const LameOption *o = long_option(arg);
	if (o == nullptr)
		return;  // unknown to lame: dropped
	const char *value = o->value ? next_value() : nullptr;
	if (std::strcmp(o->name, "--preset") == 0 || std::strcmp(o->name, "--alt-preset") == 0) {
		// "--preset fast standard", "--preset cbr 192": the words before the preset's name.
		while (std::strcmp(value, "fast") == 0 || std::strcmp(value, "cbr") == 0)
			value = next_value();
		answers |= std::strcmp(value, "help") == 0;
	} else if (std::strcmp(o->name, "--nogap") == 0) {
		gapless = true;  // placed with its files
	} else if (std::strcmp(o->name, "--nogapout") == 0) {
		// lame takes it for the output (a directory for --nogap), an empty one for none.
		reading.output = value[0] != '\0' ? value : nullptr;
	} else {
		keep(arg, *o, value);
	}
}

// A word of short options, as -hV2 or -mj: a value takes the rest of the word, or the next argument.
void Reader::short_forms(const char *arg)
{
	for (const char *letter = arg + 1; *letter != '\0';) {
		const LameOption *o = short_option(*letter++);
		if (o == nullptr)
			continue;  // unknown to lame: dropped
		const char *value = nullptr;
		if (o->value) {
			value = *letter != '\0' ? letter : next_value();
			letter = "";
		}
		keep(o->name, *o, value);
	}
}

}  // namespace

LameReading read_lame_arguments(int argc, const char *const argv[])
{
	Reader reader{argc, argv};
	for (; reader.i < argc; reader.i++) {
		const char *arg = argv[reader.i];
		if (arg[0] != '-' || arg[1] == '\0')
			reader.file_name(arg);
		else if (arg[1] == '-')
			reader.long_form(arg);
		else
			reader.short_forms(arg);
	}
	LameReading &reading = reader.reading;
	if (reader.gapless && !reader.gapless_files.empty()) {
		// lame encodes the gapless set alone, into the output as a directory.
		if (reading.output != nullptr)
			reading.names.insert(reading.names.end(), {"--nogapout", reading.output});
		reading.names.emplace_back("--nogap");
		reading.names.insert(reading.names.end(), reader.gapless_files.begin(), reader.gapless_files.end());
		reading.input = reading.output = nullptr;
		reading.encodes = !reader.answers;
		return reading;
	}
	if (reading.input != nullptr) {
		reading.names.emplace_back(reading.input);
		if (reading.output != nullptr)
			reading.names.emplace_back(reading.output);
		reading.names.insert(reading.names.end(), reader.excess.begin(), reader.excess.end());
	}
	reading.encodes = reading.input != nullptr && !reader.answers;
	return reading;
}

// lame splits LAMEOPT at white space; a word that starts with a double quote runs
// to the next one, or to the end, white space and all. A quote that ends the value
// opens no word.
std::vector<std::string> lameopt_words(std::string_view value)
{
	const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
	std::vector<std::string> words;
	for (std::size_t i = 0; i < value.size();) {
		if (blank(value[i])) {
			i++;
		} else if (value[i] == '"') {
			if (i + 1 == value.size())
				break;
			const std::size_t end = std::min(value.find('"', i + 1), value.size());
			words.emplace_back(value.substr(i + 1, end - i - 1));
			i = end + 1;
		} else {
			std::size_t end = i;
			while (end < value.size() && !blank(value[end]))
				end++;
			words.emplace_back(value.substr(i, end - i));
			i = end;
		}
	}
	return words;
}
