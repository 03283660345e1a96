// kelpa: the lame command line, its echo on standard error, and its run.
#include <string>

#include "kelpa.h"

static const char encoder[] = "lame ";

std::string encoder_command(const std::string &parameters, const char *input, const char *output)
{
	std::string command = encoder;

	command += parameters;
	command += ' ';
	platform::append_quoted(command, input);
	command += ' ';
	if (output != nullptr)
		platform::append_quoted(command, output);
	return command;
}

// Refuses whatever would let the command do other than encode the input into the output.
static bool refuse(const Parameters &parameters, const char *input, const char *output)
{
	if (parameters.others_may_write) {
		complain(parameters.path, "other users may write to it, and so put commands in it; "
		                          "refused until they may not (chmod o-w)");
		return true;
	}
	// Whoever can leave a file where the caller encodes may set options, but must not run commands.
	if (parameters.in_current_directory && !platform::plain_parameters(parameters.text)) {
		complain(parameters.path, "a kelpa.cfg in the current directory may hold only plain options, "
		                          "no shell syntax; put this line in a kelpa.cfg beside kelpa or in "
		                          "a directory on PATH");
		return true;
	}
	if (const char *why = platform::parameters_fault(parameters.text)) {
		complain(parameters.path, why);
		return true;
	}
	for (const char *name : {input, output}) {
		const char *why = name == nullptr ? nullptr : platform::unquotable(name);
		if (why != nullptr) {
			complain(name, why);
			return true;
		}
	}
	// lame refuses only identically spelled names: given x.wav and ./x.wav it
	// truncates the input and encodes what is left of it.
	if (output != nullptr && platform::same_file(input, output)) {
		complain(output, "input and output are the same file");
		return true;
	}
	return false;
}

int run_encoder(const Parameters &parameters, const char *input, const char *output)
{
	if (refuse(parameters, input, output))
		return refused;
	const platform::Command command{parameters.text, input, output,
	                                encoder_command(parameters.text, input, output)};
	const std::size_t length = platform::command_length(command.text);
	if (length > platform::command_limit()) {
		complain("lame", "command of " + std::to_string(length) +
		                         " characters is longer than the command interpreter takes (" +
		                         std::to_string(platform::command_limit()) + ")");
		return refused;
	}
	platform::write_error_line("Calling lame with parameters: " +
	                           command.text.substr(sizeof encoder - 1));
	return platform::run_command(command);
}
