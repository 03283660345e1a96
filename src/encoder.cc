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

platform::Ending run_encoder(const Parameters &parameters, const char *input, const char *output)
{
	if (refuse(parameters, input, output))
		return {refused, 0};
	const std::string command = encoder_command(parameters.text, input, output);
	const std::size_t length = platform::command_length(command);
	if (length > platform::command_limit()) {
		complain("lame", "command of " + std::to_string(length) +
		                         " characters is longer than the command interpreter takes (" +
		                         std::to_string(platform::command_limit()) + ")");
		return {refused, 0};
	}
	platform::write_error_line("Calling lame with parameters: " +
	                           command.substr(sizeof encoder - 1));
	return platform::run_command(command);
}
