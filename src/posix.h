// What the POSIX platform files share among themselves. The rest of the program sees only
// platform.h.
#ifndef KELPA_POSIX_H
#define KELPA_POSIX_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace platform {

// The words of a plain options text, as sh splits them; nothing when the text is not plain.
std::optional<std::vector<std::string>> plain_words(std::string_view text);

// Whether sh reads an options text as more than one command (a, b; c, d && e).
bool several_commands(std::string_view text);

// A group's members: by name as the group database lists them, by user id for whom it is the
// primary group.
struct GroupMembers {
	std::vector<std::string> listed;
	std::vector<uid_t> primary;
};

// Whether a group holds no one but the owner, as a user private group does (Debian's rule for
// OpenSSH's StrictModes).
bool private_group(const GroupMembers &members, uid_t owner, const std::string &owner_name);

// The options file, a folder on the way to it, or a symbolic link that leads there.
enum class Held : char { file, folder, link };

// An entry of a POSIX access list (ACL) as Linux keeps it: whom it is for, and what it lets them do.
enum class AccessTag : unsigned short {
	owner = 0x01, user = 0x02, owning_group = 0x04, group = 0x08, mask = 0x10, others = 0x20,
};
constexpr unsigned access_write = 2;

struct AccessEntry {
	AccessTag tag;
	unsigned perm;  // read 4, write 2, search or run 1
	unsigned id;    // the user or group of a named entry
};

// The entries of a system.posix_acl_access value; nothing when it is not one.
std::optional<std::vector<AccessEntry>> access_entries(std::string_view value);

struct Holder {
	std::string path;
	struct stat info;
	Held kind;
	// Its access list (ACL), beyond the mode bits; empty when it has none. The group's mode bits
	// are then its mask, the most that a named user or group, or the owning group, may do.
	std::vector<AccessEntry> access_list;
	// It has a list that cannot be read.
	bool unread_list = false;
	// For a link in a sticky folder that others may write, where its owner may take it away and
	// put another in its place: why they may write it. Empty where the folder keeps the link.
	std::string open_folder = {};
};

// Why someone besides the user and root may change what the holder holds, and what to do; empty
// when no one may.
std::string holder_fault(const Holder &holder, uid_t user);

// The entries of a PATH value, as written: an empty one is the current directory.
std::vector<std::string> path_entries(std::string_view path);

// A file name in a directory of PATH.
std::string in_directory(std::string directory, const std::string &name);

// The files of that name that execvp and sh would try along PATH, in order.
std::vector<std::string> path_candidates(const std::string &name);

}  // namespace platform

#endif
