// What the POSIX platform files share among themselves; the program sees only platform.h.
#ifndef KELPA_POSIX_H
#define KELPA_POSIX_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words of a plain options text, as sh splits them; nothing when the text is not plain.
std::optional<std::vector<std::string>> plain_words(std::string_view text);

// Whether sh reads an options text as more than one command (a, b; c, d && e).
bool several_commands(std::string_view text);

// The environment variable that carries the chain of kelpas from each to the lame it runs.
extern const char chain_variable[];

}  // namespace platform

#endif
