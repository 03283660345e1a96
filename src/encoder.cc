// kelpa: the lame command line, its echo on standard error, and its run.
#include <algorithm>
#include <string>

#include "kelpa.h"
#include "message.h"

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

// The one place where the command is composed: the command word, the caller's words before the
// options, the options as written, and the file names, which the interpreter takes as data
// after it has read the line.
std::string encoder_command(const platform::Encoder &encoder, const platform::Arguments &arguments)
{
	std::string command;

	if (encoder.path.empty())
		command = "lame";
	else
		platform::append_quoted(command, encoder.path, encoder.route);
	platform::append_words(command, arguments, false, encoder.route);
	if (arguments.options != nullptr)
		command.append(" ").append(*arguments.options);
	platform::append_words(command, arguments, true, encoder.route);
	return command;
}

std::string parameters_refusal(const Parameters &parameters)
{
	if (parameters.holds_nul)
		return "NUL byte in the first line; save the file as UTF-8 or ANSI text";
	if (!parameters.trust.fault.empty())
		return parameters.trust.fault;
	// Whoever can leave a file where the caller encodes may set options, but must not run commands.
	if (parameters.in_current_directory && !platform::plain_parameters(parameters.text)) {
		const std::string program = platform::split_path(parameters.path.c_str()).base;
		return "shell syntax in the current directory's " + program + ".cfg; put the line beside " + program +
		       " or on PATH";
	}
	if (!parameters.trust.plain_only.empty() && !platform::plain_parameters(parameters.text))
		return parameters.trust.plain_only;
	if (const std::string where = platform::parameters_fault(parameters.text); !where.empty())
		return "the line ends " + where +
		       ", where the file names would not be a command's arguments; end it with a command and its "
		       "options, nothing left open";
	return "";
}

static bool refuse_parameters(const Parameters &parameters)
{
	const std::string why = parameters_refusal(parameters);
	if (!why.empty())
		complain(parameters.path, why);
	return !why.empty();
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

static bool refuse(const Call &call, const platform::Encoder &encoder)
{
	if (call.parameters != nullptr && refuse_parameters(*call.parameters))
		return true;
	// The direct route takes any word: the program reads its command line itself.
	if (encoder.route == platform::Route::interpreter && refuse_words(call.arguments))
		return true;
	return refuse_overwrite(call);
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
	if (!encoder.brought_back.empty()) {
		complain(encoder.brought_back, "brings kelpa back, and no real lame lies past it");
		return not_found;
	}
	if (encoder.only_kelpa) {
		complain("lame", "only kelpa itself found, no real lame");
		return not_found;
	}
	if (encoder.found.empty()) {
		complain("lame", "not found");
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
