// Platform layer, POSIX: trust in the options file.
// It tells whether anyone but the user and root may change the options file, or a folder on the
// way to it.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#elif defined(__APPLE__)
#include <sys/acl.h>
#endif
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
static std::optional<GroupMembers> members_of(gid_t group)
{
	const struct group *entry = getgrgid(group);
	if (entry == nullptr)
		return std::nullopt;
	GroupMembers members;
	for (char *const *name = entry->gr_mem; *name != nullptr; name++)
		members.listed.emplace_back(*name);
	setpwent();
	while (const struct passwd *account = getpwent())
		if (account->pw_gid == group)
			members.primary.push_back(account->pw_uid);
	endpwent();
	return members;
}

static bool private_group(gid_t group, uid_t owner)
{
	const std::optional<GroupMembers> members = members_of(group);
	const struct passwd *user = getpwuid(owner);
	return members && user != nullptr && private_group(*members, owner, user->pw_name);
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

// A group as a refusal names it; one that holds no user is refused for what may come to use it.
static std::string the_group(gid_t group)
{
	const std::optional<GroupMembers> members = members_of(group);
	const bool empty = members && members->listed.empty() && members->primary.empty();
	return "the group " + group_name(group) +
	       (empty ? " (which holds no user, but set-group-id programs may write with it)" : "");
}

// The file that others may write: refused wherever it lies.
static const char others_write[] =
	"other users may write to it, and so put commands in it; refused until they may not (chmod o-w)";

std::optional<std::vector<AccessEntry>> access_entries(std::string_view value)
{
	// Little-endian: a version (2), then entries of a tag (2 bytes), what it lets (2) and an id (4).
	const auto number = [value](std::size_t at, std::size_t size) {
		unsigned n = 0;
		for (std::size_t i = size; i-- > 0;)
			n = n << 8U | static_cast<unsigned char>(value[at + i]);
		return n;
	};
	if (value.size() < 4 || (value.size() - 4) % 8 != 0 || number(0, 4) != 2)
		return std::nullopt;
	std::vector<AccessEntry> entries;
	for (std::size_t at = 4; at < value.size(); at += 8)
		entries.push_back({static_cast<AccessTag>(number(at, 2)), number(at + 2, 2), number(at + 4, 4)});
	return entries;
}

// A folder (never a link) or the open options file, with its POSIX access list where it has one.
// The file is asked by its descriptor: its path may be a link, whose own attributes are not the file's.
#if defined(__linux__)
// Linux keeps such a list as this attribute, and only then.
static const char access_list_attribute[] = "system.posix_acl_access";

template <typename Get>
static void read_access_list(Holder &holder, Get get)
{
	const ssize_t size = get(nullptr, 0);
	if (size < 0)
		return;  // none (ENODATA), or a file system that keeps none
	std::string value(static_cast<std::size_t>(size), '\0');
	const ssize_t got = get(value.data(), value.size());
	std::optional<std::vector<AccessEntry>> entries =
		got >= 0 ? access_entries(std::string_view(value).substr(0, static_cast<std::size_t>(got))) : std::nullopt;
	holder.unread_list = !entries;
	if (entries)
		holder.access_list = std::move(*entries);
}

static void read_access_list(Holder &folder)
{
	read_access_list(folder, [&folder](char *value, std::size_t size) {
		return lgetxattr(folder.path.c_str(), access_list_attribute, value, size);
	});
}

static void read_access_list(Holder &file, int descriptor)
{
	read_access_list(file, [descriptor](char *value, std::size_t size) {
		return fgetxattr(descriptor, access_list_attribute, value, size);
	});
}

// How to take a list away, where it cannot be read.
static const char remove_list[] = "setfacl -b";
#elif defined(__APPLE__)
// macOS keeps extended lists, whose entries kelpa does not read: one that has any is unread.
static void note_list(Holder &holder, acl_t list)
{
	acl_entry_t entry = nullptr;
	holder.unread_list = list != nullptr && acl_get_entry(list, ACL_FIRST_ENTRY, &entry) == 0;
	if (list != nullptr)
		(void)acl_free(list);
}

static void read_access_list(Holder &folder)
{
	note_list(folder, acl_get_link_np(folder.path.c_str(), ACL_TYPE_EXTENDED));
}

static void read_access_list(Holder &file, int descriptor)
{
	note_list(file, acl_get_fd_np(descriptor, ACL_TYPE_EXTENDED));
}

static const char remove_list[] = "chmod -N";
#else
// The BSDs' access lists (POSIX.1e and NFSv4) are not read here.
static void read_access_list(Holder &)
{
}

static void read_access_list(Holder &, int)
{
}

static const char remove_list[] = "setfacl -b";
#endif

// Who besides the owner and root an access list lets write to the holder, or, on a folder, add,
// remove or rename what it holds: a named user, a group that is not the owner's alone. An entry
// that lets them read or search only, or whose write the mask takes away, lets them change nothing.
static std::string access_list_fault(const Holder &holder, uid_t user)
{
	const struct stat &info = holder.info;
	const std::string &path = holder.path;
	const bool folder = holder.kind == Held::folder;
	const std::string what = folder ? "its folder " + path + "'s access list (ACL) lets " : "its access list (ACL) lets ";
	const std::string harm = folder ? " change it, who may put another file in its place" : " write to it, and so put commands in it";
	const auto mask_entry = std::find_if(holder.access_list.begin(), holder.access_list.end(),
	                                     [](const AccessEntry &entry) { return entry.tag == AccessTag::mask; });
	const unsigned mask = mask_entry != holder.access_list.end() ? mask_entry->perm : 7;
	for (const AccessEntry &entry : holder.access_list) {
		const bool writes = (entry.perm & mask & access_write) != 0;
		std::string who, way;
		switch (entry.tag) {
		case AccessTag::owner:
		case AccessTag::mask:
		case AccessTag::others: continue;  // the mode bits show them
		case AccessTag::user:
			if (!writes || entry.id == info.st_uid || entry.id == user || entry.id == 0)
				continue;
			who.append("the user ").append(user_name(entry.id));
			way.append("setfacl -x u:").append(user_name(entry.id)).append(" ");
			break;
		case AccessTag::owning_group:
		case AccessTag::group: {
			const bool owning = entry.tag == AccessTag::owning_group;
			const gid_t group = owning ? info.st_gid : entry.id;
			if (!writes || private_group(group, info.st_uid))
				continue;
			who = the_group(group);
			way = owning ? "chmod g-w " : "setfacl -x g:" + group_name(group) + " ";
			break;
		}
		default:
			who = "someone of a kind that kelpa does not know";
			way = "setfacl -b ";
			break;
		}
		std::string fault = what;
		fault.append(who).append(harm).append("; refused until it may not (").append(way).append(path).append(")");
		return fault;
	}
	return std::string();
}

static std::string owner_fault(const Holder &holder)
{
	const std::string owner = user_name(holder.info.st_uid);
	const std::string &path = holder.path;
	switch (holder.kind) {
	case Held::file:
		return "owned by " + owner + ", who may put commands in it; refused until you or root own it "
		       "(as root: chown root " + path + ")";
	case Held::link: {
		// The folder's reason, without its remedy: the link's owner is the one to change.
		const std::string &open = holder.open_folder;
		const std::string why = open.substr(0, std::min(open.find(", who may"), open.find("; refused")));
		return "its link " + path + " is owned by " + owner + ", who may remove it from its sticky folder and "
		       "put another in its place, as " + why + "; refused until you or root own the link (as root: chown -h root " +
		       path + ")";
	}
	case Held::folder: break;
	}
	return "its folder " + path + " is owned by " + owner + ", who may put another file in its place; "
	       "refused until you or root own the folder (as root: chown root " + path + ")";
}

std::string holder_fault(const Holder &holder, uid_t user)
{
	const struct stat &info = holder.info;
	const std::string &path = holder.path;
	// No one can point a link elsewhere: its owner can only remove it, where its folder lets them.
	if (holder.kind == Held::link)
		return info.st_uid != user && info.st_uid != 0 && !holder.open_folder.empty() ? owner_fault(holder) : std::string();
	if (info.st_uid != user && info.st_uid != 0)
		return owner_fault(holder);
	const bool folder = holder.kind == Held::folder;
	// Where anyone may add files, the sticky bit keeps them from removing or renaming others' (/tmp).
	const bool sticky = folder && (info.st_mode & S_ISVTX) != 0;
	if ((info.st_mode & S_IWOTH) != 0 && !sticky) {
		if (!folder)
			return others_write;
		return "its folder " + path + " may be changed by others, who may put another file in its place; "
		       "refused until they may not (chmod o-w " + path + ", or chmod +t " + path + " as /tmp has it)";
	}
	if ((info.st_mode & S_IWGRP) == 0 || sticky)
		return std::string();
	if (holder.unread_list)
		return (folder ? "its folder " + path + "'s" : std::string("its")) + " access list (ACL) is not read here, "
		       "and may let others change it; refused until it has none (" + remove_list + " " + path + ")";
	// With an access list the group's bits are its mask: what it lets each entry do counts.
	if (!holder.access_list.empty())
		return access_list_fault(holder, user);
	if (private_group(info.st_gid, info.st_uid))
		return std::string();
	const std::string group = the_group(info.st_gid);
	if (!folder)
		return group + " may write to it, and so put commands in it; refused until it may not (chmod g-w " +
		       path + ")";
	return "its folder " + path + " may be changed by " + group + ", who may put another file in its place; "
	       "refused until it may not (chmod g-w " + path + ")";
}

// A path's names, in order; a relative path from the current directory.
static std::optional<std::vector<std::string>> names_of(std::string path)
{
	if (path.empty() || path[0] != '/') {
		const std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
		if (!current)
			return std::nullopt;
		path = std::string(current.get()) + "/" + path;
	}
	std::vector<std::string> names;
	for (std::size_t start = 0; start <= path.size();) {
		std::size_t end = path.find('/', start);
		if (end == std::string::npos)
			end = path.size();
		if (end > start)
			names.push_back(path.substr(start, end - start));
		start = end + 1;
	}
	return names;
}

static Holder holder(const std::string &path, const struct stat &info, Held kind)
{
	Holder h{path, info, kind, {}};
	if (kind == Held::folder)
		read_access_list(h);
	return h;
}

// Every folder and link that the system passes through to reach path, as it resolves it: each
// name looked up in the folder reached so far, each link followed from where it lies. So a
// folder that a link leads through is examined as well as the folders that hold the links.
static std::optional<std::vector<Holder>> passed_through(const std::string &path)
{
	std::optional<std::vector<std::string>> names = names_of(path);
	if (!names)
		return std::nullopt;
	std::vector<std::string> ahead(names->rbegin(), names->rend());  // the next name last
	std::string reached;  // the folder reached so far, without links; empty for the root
	struct stat root {};
	if (lstat("/", &root) != 0)
		return std::nullopt;
	std::vector<Holder> holders = {holder("/", root, Held::folder)};
	// As the system's own limit on links in one lookup (ELOOP).
	int links = 0;
	while (!ahead.empty()) {
		const std::string name = ahead.back();
		ahead.pop_back();
		if (name == ".")
			continue;
		if (name == "..") {
			// Nothing is looked up in a folder only left again: what it holds cannot change the way.
			if (holders.back().kind == Held::folder && holders.back().path == reached)
				holders.pop_back();
			reached.erase(reached.rfind('/') == std::string::npos ? 0 : reached.rfind('/'));
			continue;
		}
		std::string next = reached;
		next.append("/").append(name);
		struct stat info {};
		if (lstat(next.c_str(), &info) != 0)
			return std::nullopt;
		if (S_ISLNK(info.st_mode)) {
			holders.push_back(holder(next, info, Held::link));
			std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1);
			const ssize_t got = readlink(next.c_str(), target.data(), target.size());
			if (got < 0 || static_cast<std::size_t>(got) >= target.size() || ++links > 40)
				return std::nullopt;
			const std::string to(target.data(), static_cast<std::size_t>(got));
			if (!to.empty() && to[0] == '/')
				reached.clear();
			std::optional<std::vector<std::string>> more = names_of(to.empty() || to[0] == '/' ? to : "/" + to);
			if (!more)
				return std::nullopt;
			ahead.insert(ahead.end(), more->rbegin(), more->rend());
			continue;
		}
		if (!ahead.empty())
			holders.push_back(holder(next, info, Held::folder));
		reached = next;
	}
	return holders;
}

// Why someone besides the user and root may change the open file at path, every folder that the
// system passes through to reach it or every link on the way; nothing when one of them cannot be
// examined.
static std::optional<std::string> chain_fault(const std::string &path, int file, const struct stat &info, uid_t user)
{
	std::optional<std::vector<Holder>> holders = passed_through(path);
	if (!holders)
		return std::nullopt;
	Holder options{path, info, Held::file, {}};
	read_access_list(options, file);
	holders->insert(holders->begin(), options);
	for (Holder &link : *holders) {
		if (link.kind != Held::link)
			continue;
		const std::size_t slash = link.path.rfind('/');
		const std::string folder = slash == 0 ? "/" : link.path.substr(0, slash);
		const auto held = std::find_if(holders->begin(), holders->end(), [&folder](const Holder &h) {
			return h.kind == Held::folder && h.path == folder;
		});
		if (held == holders->end())
			continue;
		// In a sticky folder, whoever else may write it may remove their own links.
		Holder open = *held;
		open.info.st_mode &= ~static_cast<mode_t>(S_ISVTX);
		if ((held->info.st_mode & S_ISVTX) != 0)
			link.open_folder = holder_fault(open, user);
	}
	for (const Holder &h : *holders) {
		std::string fault = holder_fault(h, user);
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
		const std::optional<std::string> fault = chain_fault(path, fileno(file), info, geteuid());
		if (!fault)
			return std::nullopt;
		trust.fault = *fault;
	} else if ((info.st_mode & S_IWOTH) != 0) {
		trust.fault = others_write;
	}
	return trust;
}

}  // namespace platform
