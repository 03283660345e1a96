// Fuzzes the options file with any contents, the refusal of texts that
// would leave the shell inside a quote, and what counts as plain options.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kelpa.h"

namespace {

// An independent reading of the shell's quotes: single quotes take everything up
// to the next one; a backslash outside them takes the next character; inside
// backquotes only a backslash and the closing backquote count, as the shell
// scans them before it reads what they hold.
bool leaves_quote_open(const std::string &text)
{
	char quote = 0;
	bool back = false;
	for (std::size_t i = 0; i < text.size(); i++) {
		const char c = text[i];
		if (quote == '\'' && !back) {
			if (c == '\'')
				quote = 0;
		} else if (c == '\\') {
			if (++i == text.size())
				return true;
		} else if (c == '`') {
			back = !back;
		} else if (back) {
			continue;
		} else if (c == '"' && quote != '\'') {
			quote = quote == '"' ? 0 : '"';
		} else if (c == '\'' && quote == 0) {
			quote = '\'';
		}
	}
	return quote != 0 || back;
}

char scratch[] = "/tmp/kelpa-fuzz-XXXXXX";

void remove_scratch()
{
	std::remove((std::string(scratch) + "/kelpa.cfg").c_str());
	rmdir(scratch);
}

std::string scratch_program()
{
	if (mkdtemp(scratch) == nullptr)
		std::abort();
	std::atexit(remove_scratch);
	return std::string(scratch) + "/kelpa";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static const std::string program = scratch_program();
	static const std::string file = program + ".cfg";

	std::FILE *out = std::fopen(file.c_str(), "wb");
	if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
		std::abort();
	const Parameters parameters = read_encoder_parameters(program.c_str());
	const std::string &text = parameters.text;

	if (text.empty() || text.size() > max_parameters_length)
		std::abort();
	if (text.back() == '\n' || text.back() == '\r')
		std::abort();

	const std::string raw(reinterpret_cast<const char *>(data), size);
	for (const std::string &candidate : {text, raw}) {
		// Quotes nested in ${...} and $(...) are read differently by shells, and by this reading:
		// where a shell finds one open, the names' "$@" only makes its script fail.
		const bool nests = candidate.find("${") != std::string::npos || candidate.find("$(") != std::string::npos;
		if (leaves_quote_open(candidate) && !nests && platform::parameters_fault(candidate).empty())
			std::abort();
		// Plain options run without a shell: nothing in them may be left open for one.
		if (platform::plain_parameters(candidate) && (leaves_quote_open(candidate) ||
		                                              !platform::parameters_fault(candidate).empty()))
			std::abort();
	}
	return 0;
}
