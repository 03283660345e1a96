// kelpa: lame's own command line, read as lame 3.100 reads it, for a kelpa installed as lame.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kelpa.h"

namespace {

constexpr LameRole replaced = LameRole::replaced, kept = LameRole::kept, answers = LameRole::answers;
constexpr LameValue no = LameValue::none, any = LameValue::any, whole = LameValue::whole,
		    number = LameValue::number, maybe_whole = LameValue::optional_whole;

}  // namespace

// Every option of lame 3.100, from its --longhelp, its manual page and what it
// accepts. lame.cfg replaces only the caller's choice of how to encode; what the
// caller says of anything else is the caller's and stays.
const std::vector<LameOption> &lame_options()
{
	static const std::vector<LameOption> options = {
		{"-a", no, replaced},  // downmix to mono
		{"-b", whole, replaced},   {"-B", whole, replaced},  {"-c", no, replaced},  // copyright bit
		{"-d", no, replaced},  // obsolete
		{"-e", any, replaced},   {"-f", no, replaced}, {"-F", no, replaced},
		{"-h", no, replaced},  {"-k", no, replaced},  // obsolete
		{"-m", any, replaced},   {"-o", no, replaced},  // non-original bit
		{"-p", no, replaced},  {"-q", whole, replaced},
		{"-r", no, kept},      // the input is raw PCM
		{"-s", number, kept},       // its sampling rate
		{"-S", no, kept},      // no progress display
		{"-t", no, replaced},  {"-T", no, replaced}, {"-v", no, replaced}, {"-V", number, replaced},
		{"-x", no, kept},      // the input's bytes are swapped
		{"-X", any, replaced},   {"-Y", no, replaced}, {"-Z", maybe_whole, replaced},
		{"-?", no, answers},
		// What the input is.
		{"--bitwidth", whole, kept}, {"--signed", no, kept}, {"--unsigned", no, kept},
		{"--little-endian", no, kept}, {"--big-endian", no, kept}, {"--mp1input", no, kept},
		{"--mp2input", no, kept}, {"--mp3input", no, kept}, {"--ogginput", no, kept},
		{"--ignorelength", no, kept}, {"--decode-mp3delay", whole, kept},
		// What the track is.
		{"--tt", any, kept}, {"--ta", any, kept}, {"--tl", any, kept}, {"--ty", any, kept}, {"--tc", any, kept},
		{"--tn", any, kept}, {"--tg", any, kept}, {"--ti", any, kept}, {"--tv", any, kept},
		{"--add-id3v2", no, kept}, {"--id3v1-only", no, kept}, {"--id3v2-only", no, kept},
		{"--id3v2-utf16", no, kept}, {"--id3v2-latin1", no, kept}, {"--id3v2-ucs2", no, kept},
		{"--space-id3v1", no, kept}, {"--pad-id3v2", no, kept}, {"--pad-id3v2-size", whole, kept},
		{"--ignore-tag-errors", no, kept},
		// Where the output goes, and how it is delivered.
		{"--out-dir", any, kept}, {"--nogap", no, kept}, {"--nogapout", any, kept}, {"--flush", no, kept},
		// What lame shows.
		{"--quiet", no, kept}, {"--silent", no, kept}, {"--verbose", no, kept}, {"--brief", no, kept},
		{"--nohist", no, kept}, {"--disptime", number, kept},
		// Calls that do not encode.
		{"--help", no, answers}, {"--usage", no, answers}, {"--longhelp", no, answers},
		{"--version", no, answers}, {"--license", no, answers}, {"--genre-list", no, answers},
		{"--decode", no, answers},
		// How to encode.
		{"--preset", any, replaced}, {"--alt-preset", any, replaced}, {"--r3mix", no, replaced},
		{"--cbr", no, replaced}, {"--abr", whole, replaced}, {"--vbr-old", no, replaced},
		{"--vbr-new", no, replaced}, {"--vbr-mtrh", no, replaced}, {"--comp", number, replaced},
		{"--freeformat", no, replaced}, {"--nores", no, replaced}, {"--strictly-enforce-ISO", no, replaced},
		{"--buffer-constraint", any, replaced}, {"--nogaptags", no, replaced},
		{"--scale", number, replaced}, {"--scale-l", number, replaced}, {"--scale-r", number, replaced},
		{"--gain", number, replaced}, {"--swap-channel", no, replaced},
		{"--replaygain-fast", no, replaced}, {"--replaygain-accurate", no, replaced},
		{"--noreplaygain", no, replaced}, {"--clipdetect", no, replaced},
		{"--lowpass", number, replaced}, {"--lowpass-width", number, replaced}, {"--highpass", number, replaced},
		{"--highpass-width", number, replaced}, {"--resample", number, replaced}, {"--noasm", any, replaced},
		// lame's developer-only switches, which it ignores with a warning.
		{"--noath", no, replaced}, {"--athonly", no, replaced}, {"--athshort", no, replaced},
		{"--athlower", any, replaced}, {"--athtype", any, replaced}, {"--athaa-type", any, replaced},
		{"--athaa-sensitivity", number, replaced}, {"--athcurve", any, replaced}, {"--short", no, replaced},
		{"--noshort", no, replaced}, {"--allshort", no, replaced}, {"--temporal-masking", any, replaced},
		{"--notemp", no, replaced}, {"--nssafejoint", no, replaced}, {"--nsmsfix", any, replaced},
		{"--ns-bass", any, replaced}, {"--ns-alto", any, replaced}, {"--ns-treble", any, replaced},
		{"--ns-sfb21", any, replaced}, {"--nspsytune", no, replaced}, {"--interch", any, replaced},
		{"--substep", any, replaced}, {"--sfscale", no, replaced}, {"--tune", any, replaced},
		{"--maskingadjust", any, replaced}, {"--maskingadjustshort", any, replaced},
		{"--sbgain", any, replaced}, {"--shortthreshold", any, replaced}, {"--no-preset-tune", no, replaced},
		{"--debug-file", any, replaced},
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

// Whether lame takes arg as the value of an option of this kind.
bool takes_value(LameValue kind, const char *arg)
{
	char *end = nullptr;
	switch (kind) {
	case LameValue::none:
		return false;
	case LameValue::any:
		return true;
	case LameValue::whole:
	case LameValue::optional_whole:
		static_cast<void>(std::strtol(arg, &end, 10));
		return end != arg;
	case LameValue::number:
		static_cast<void>(std::strtod(arg, &end));
		return end != arg;
	}
	return false;
}

// lame's state as it reads its arguments.
struct Reader {
	Reader(int count, const char *const *vector) : argc(count), argv(vector) {}

	int argc;
	const char *const *argv;
	int i = 1;
	LameReading reading;
	bool answers = false;
	bool decode = false;  // --decode, which answers with a WAV rather than an MP3
	bool refused = false;  // lame stops reading and ends with an error
	bool gapless = false;
	std::vector<const char *> gapless_files;

	// The next argument; empty at the end, as lame has it.
	const char *next() const { return i + 1 < argc ? argv[i + 1] : ""; }
	const char *next_value() { return i + 1 < argc ? argv[++i] : ""; }

	void file_name(const char *arg);
	void long_form(const char *arg);
	void short_forms(const char *arg);
	void keep(const std::string &option, const LameOption &o, const char *value);
};

// Fills the input, then the output. A name lame cannot place makes it refuse
// ("excess arg"); a "-" past the two and an empty name into an empty place lame
// passes over.
void Reader::file_name(const char *arg)
{
	const bool dash = std::strcmp(arg, "-") == 0;
	if (gapless && !dash) {
		gapless_files.push_back(arg);
	} else if (reading.input == nullptr || reading.output == nullptr) {
		if (arg[0] != '\0')
			(reading.input == nullptr ? reading.input : reading.output) = arg;
	} else if (!dash) {
		refused = true;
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

// An option whose value lame found missing it passes over, and so does kelpa.
void Reader::keep(const std::string &option, const LameOption &o, const char *value)
{
	if (std::strcmp(o.name, "--decode") == 0)
		decode = true;
	else if (o.role == LameRole::answers)
		answers = true;
	if (o.role != LameRole::kept || (o.value != LameValue::none && value == nullptr))
		return;
	if (sets_display(o.name))
		reading.silent = asks_silence(o.name);
	reading.kept.push_back(option);
	if (value != nullptr)
		reading.kept.emplace_back(value);
}

void Reader::long_form(const char *arg)
{
	const LameOption *o = long_option(arg);
	if (o == nullptr) {
		refused = true;  // "unrecognized option", "--" among them
		return;
	}
	const char *value = takes_value(o->value, next()) ? next_value() : nullptr;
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

// A word of short options, as -hV2 or -mj: a value takes the rest of the word, or else the
// next argument. A value found missing takes nothing, and the rest of the word is read on.
void Reader::short_forms(const char *arg)
{
	for (const char *letter = arg + 1; *letter != '\0' && !refused;) {
		const LameOption *o = short_option(*letter++);
		if (o == nullptr) {
			refused = true;
			return;
		}
		const char *value = nullptr;
		if (*letter != '\0' && takes_value(o->value, letter)) {
			value = letter;
			letter = "";
		} else if (*letter == '\0' && takes_value(o->value, next())) {
			value = next_value();
		}
		keep(o->name, *o, value);
	}
}

}  // namespace

LameReading read_lame_arguments(int argc, const char *const argv[])
{
	Reader reader{argc, argv};
	for (; reader.i < argc && !reader.refused; reader.i++) {
		const char *arg = argv[reader.i];
		if (arg[0] != '-' || arg[1] == '\0')
			reader.file_name(arg);
		else if (arg[1] == '-')
			reader.long_form(arg);
		else
			reader.short_forms(arg);
	}
	LameReading &reading = reader.reading;
	const bool answered = reader.answers || reader.refused || reader.decode;
	if (reader.gapless && !reader.gapless_files.empty()) {
		// lame encodes the gapless set alone, into the output as a directory.
		if (reading.output != nullptr)
			reading.names.insert(reading.names.end(), {"--nogapout", reading.output});
		reading.names.emplace_back("--nogap");
		reading.names.insert(reading.names.end(), reader.gapless_files.begin(), reader.gapless_files.end());
		reading.input = reading.output = nullptr;
		reading.encodes = !answered;
		return reading;
	}
	if (reading.input != nullptr) {
		reading.names.emplace_back(reading.input);
		if (reading.output != nullptr)
			reading.names.emplace_back(reading.output);
	}
	reading.encodes = reading.input != nullptr && !answered;
	// lame refuses to decode a gapless set, and so does not reach this with one.
	reading.decodes = reading.input != nullptr && reader.decode && !reader.answers && !reader.refused;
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
