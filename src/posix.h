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

// The entries of a PATH value, as written: an empty one is the current directory.
std::vector<std::string> path_entries(std::string_view path);

// A file name in a directory of PATH.
std::string in_directory(std::string directory, const std::string &name);

// The files of that name that execvp and sh would try along PATH, in order.
std::vector<std::string> path_candidates(const std::string &name);

}  // namespace platform

#endif
