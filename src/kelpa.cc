// kelpa: command line and program flow; every option is dropped, only file names pass,
// unless kelpa stands in for lame under its name.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "kelpa.h"

void print_usage()
{
	platform::write_error_line("kelpa <infile> [outfile]");
	platform::write_error_line("encodes with LAME using --alt-preset standard");
}

// Options such as -b, -f and -v take the next argument as their value. Only
// the second character counts, whatever the argument is: a file name or argument 0 too.
static bool takes_value(const char *arg)
{
	return arg[0] != '\0' && arg[1] != '\0' && std::strchr("bfv", arg[1]) != nullptr;
}

static bool is_file_name(int i, const char *const argv[])
{
	return !platform::starts_option(argv[i]) && !takes_value(argv[i - 1]);
}

FileNames select_file_names(int argc, const char *const argv[])
{
	FileNames names;

	if (!platform::starts_option(argv[1])) {
		names.input = argv[1];
		if (argc > 2 && !platform::starts_option(argv[2]))
			names.output = argv[2];
	}
	for (int i = 1; i < argc && names.input == nullptr; i++)
		if (is_file_name(i, argv))
			names.input = argv[i];
	// The count starts afresh from argument 1, however the input was found.
	int seen = 0;
	for (int i = 1; i < argc && names.output == nullptr; i++)
		if (is_file_name(i, argv) && ++seen == 2)
			names.output = argv[i];
	return names;
}

// lame takes the options of LAMEOPT as if they came first on its command line.
static const char lameopt[] = "LAMEOPT";

// The call as it came, to the real lame. kelpa changes nothing here, and so says nothing: what
// the caller sees is lame's own.
static int hand_on(int argc, const char *const argv[])
{
	Call call;
	call.program = argv[0];
	call.arguments.before.assign(argv + 1, argv + argc);
	call.echo = false;
	return run_call(call);
}

// Installed as lame, kelpa serves programs that speak lame's command line: it
// replaces only how to encode, and hands lame every call that does not encode.
static int stand_in_for_lame(int argc, const char *const argv[])
{
	const std::vector<std::string> words = lameopt_words(platform::environment_value(lameopt));
	std::vector<const char *> line{argv[0]};
	std::transform(words.begin(), words.end(), std::back_inserter(line),
	               [](const std::string &word) { return word.c_str(); });
	line.insert(line.end(), argv + 1, argv + argc);
	const LameReading reading = read_lame_arguments(static_cast<int>(line.size()), line.data());
	// Without arguments lame shows its usage, whatever LAMEOPT holds.
	if (argc < 2 || !reading.encodes)
		return hand_on(argc, argv);
	Call call;
	call.program = argv[0];
	const Parameters parameters = read_encoder_parameters(argv[0]);
	call.arguments.before = reading.kept;
	call.arguments.options = &parameters.text;
	call.arguments.after = reading.names;
	call.parameters = &parameters;
	call.input = reading.input;
	call.output = reading.output;
	// A caller that asked lame for silence gets it.
	call.echo = !reading.silent;
	// What LAMEOPT keeps is on the command line now; the rest must not reach lame.
	platform::unset_environment(lameopt);
	return run_call(call);
}

// A second name serves where the real lame lies beside kelpa (lame-kelpa.exe next to
// lame.exe) and for presets that callers speaking lame's command line can name (lame-v0).
bool reads_as_lame(const char *argv0)
{
	const std::string name = platform::program_name(argv0);
	return name == "lame" || name.rfind("lame-", 0) == 0;
}

int kelpa(int argc, const char *const argv[])
{
	// Reached again within one call, under whatever name: the first kelpa chose the options.
	if (run_by_kelpa())
		return hand_on(argc, argv);
	if (reads_as_lame(argv[0]))
		return stand_in_for_lame(argc, argv);
	if (argc < 2) {
		print_usage();
		return 0;
	}
	const Parameters parameters = read_encoder_parameters(argv[0]);
	const FileNames names = select_file_names(argc, argv);
	if (names.input == nullptr) {
		platform::write_error_line("kelpa: no input file given");
		return refused;
	}
	return run_encoder(parameters, names.input, names.output, argv[0]);
}
