// Platform layer for POSIX, trust: whether anyone but the user and root may change the options file, or a folder on the way to it.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "posix.h"

namespace platform {

bool private_group(const GroupMembers &members, uid_t owner, const std::string &owner_name)
{
	const bool primary_owners = std::all_of(members.primary.begin(), members.primary.end(),
	                                        [owner](uid_t user) { return user == owner; });
	const bool listed_owners = std::all_of(members.listed.begin(), members.listed.end(),
	                                       [&owner_name](const std::string &name) { return name == owner_name; });
	if (!primary_owners || !listed_owners)
		return false;
	// A group with no member at all is one that set-group-id programs use, not the owner's own.
	return !members.primary.empty() || !members.listed.empty();
}

// As the group and user databases have it; nothing for a group that they do not know.
static bool private_group(gid_t group, uid_t owner)
{
	const struct group *entry = getgrgid(group);
	const struct passwd *user = getpwuid(owner);
	if (entry == nullptr || user == nullptr)
		return false;
	GroupMembers members;
	const std::string owner_name = user->pw_name;
	for (char *const *name = entry->gr_mem; *name != nullptr; name++)
		members.listed.emplace_back(*name);
	setpwent();
	while (const struct passwd *account = getpwent())
		if (account->pw_gid == group)
			members.primary.push_back(account->pw_uid);
	endpwent();
	return private_group(members, owner, owner_name);
}

static std::string user_name(uid_t user)
{
	const struct passwd *entry = getpwuid(user);
	return entry != nullptr ? entry->pw_name : "user " + std::to_string(user);
}

static std::string group_name(gid_t group)
{
	const struct group *entry = getgrgid(group);
	return entry != nullptr ? entry->gr_name : std::to_string(group);
}

// The file that others may write: refused wherever it lies.
static const char others_write[] =
	"other users may write to it, and so put commands in it; refused until they may not (chmod o-w)";

std::string holder_fault(const Holder &holder, uid_t user)
{
	const struct stat &info = holder.info;
	const std::string &path = holder.path;
	// Where anyone may add files, the sticky bit keeps them from removing or renaming others' (/tmp).
	const bool sticky = holder.folder && (info.st_mode & S_ISVTX) != 0;
	if (info.st_uid != user && info.st_uid != 0) {
		const std::string owner = user_name(info.st_uid);
		if (!holder.folder)
			return "owned by " + owner + ", who may put commands in it; refused until you or root own it "
			       "(as root: chown root " + path + ")";
		return "its folder " + path + " is owned by " + owner + ", who may put another file in its place; "
		       "refused until you or root own the folder (as root: chown root " + path + ")";
	}
	if ((info.st_mode & S_IWOTH) != 0 && !sticky) {
		if (!holder.folder)
			return others_write;
		return "its folder " + path + " may be changed by others, who may put another file in its place; "
		       "refused until they may not (chmod o-w " + path + ", or chmod +t " + path + " as /tmp has it)";
	}
	if ((info.st_mode & S_IWGRP) != 0 && !sticky && !private_group(info.st_gid, info.st_uid)) {
		const std::string group = group_name(info.st_gid);
		if (!holder.folder)
			return "the group " + group + " may write to it, and so put commands in it; refused until it may "
			       "not (chmod g-w " + path + ")";
		return "its folder " + path + " may be changed by the group " + group + ", who may put another file "
		       "in its place; refused until it may not (chmod g-w " + path + ")";
	}
	return std::string();
}

// The folders above a path, nearest first, up to the root; a relative path from the current one.
// "a/.." passes through a, which holds nothing on the way (where a is a link, the file's real
// folders are examined as well).
static std::vector<std::string> folders_above(std::string path)
{
	if (path.empty() || path[0] != '/') {
		const std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
		if (!current)
			return {};
		path = std::string(current.get()) + "/" + path;
	}
	std::vector<std::string> names;
	for (std::size_t start = 0; start < path.size();) {
		std::size_t end = path.find('/', start);
		if (end == std::string::npos)
			end = path.size();
		const std::string name = path.substr(start, end - start);
		if (name == ".." && !names.empty())
			names.pop_back();
		else if (!name.empty() && name != "." && name != "..")
			names.push_back(name);
		start = end + 1;
	}
	std::vector<std::string> folders;
	std::string folder;
	folders.emplace_back("/");
	for (std::size_t i = 0; i + 1 < names.size(); i++) {
		folder += "/" + names[i];
		folders.push_back(folder);
	}
	return {folders.rbegin(), folders.rend()};
}

std::optional<std::string> chain_fault(const std::string &path, const struct stat &file, uid_t user)
{
	std::vector<Holder> holders = {{path, file, false}};
	// The folders as the path names them, each of which could point elsewhere, and as the file
	// really lies.
	std::vector<std::string> folders = folders_above(path);
	const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
	if (real) {
		const std::vector<std::string> lying = folders_above(real.get());
		folders.insert(folders.end(), lying.begin(), lying.end());
	}
	for (const std::string &folder : folders) {
		struct stat info {};
		if (stat(folder.c_str(), &info) != 0)
			return std::nullopt;
		holders.push_back({folder, info, true});
	}
	for (const Holder &holder : holders) {
		std::string fault = holder_fault(holder, user);
		if (!fault.empty())
			return fault;
	}
	return std::string();
}

std::optional<Trust> options_trust(std::FILE *file, const std::string &path, bool commands)
{
	struct stat info {};
	if (fstat(fileno(file), &info) != 0)
		return std::nullopt;
	Trust trust;
	if (commands) {
		const std::optional<std::string> fault = chain_fault(path, info, geteuid());
		if (!fault)
			return std::nullopt;
		trust.fault = *fault;
	} else if ((info.st_mode & S_IWOTH) != 0) {
		trust.fault = others_write;
	}
	return trust;
}

}  // namespace platform
