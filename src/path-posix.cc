// Platform layer, POSIX: PATH, read as sh and execvp read it.
// PATH is the list of directories where the system looks for a command. This file looks along it
// for the options file, and lists the files that the command "lame" could run, in the order in
// which sh and execvp try them.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include <unistd.h>

#include "platform.h"
#include "posix.h"

namespace platform {

const char lame_separators[] = "/";

std::vector<std::string> path_entries(std::string_view path)
{
	std::vector<std::string> entries;
	for (std::size_t start = 0;;) {
		const std::size_t colon = path.find(':', start);
		entries.emplace_back(path.substr(start, colon - start));
		if (colon == std::string_view::npos)
			return entries;
		start = colon + 1;
	}
}

std::string in_directory(std::string directory, const std::string &name)
{
	if (!directory.empty() && directory.back() != '/')
		directory += '/';
	return directory + name;
}

// Whether a file exists for the search of the options file. A fault counts as one that is
// there and cannot be read, which gives the default options, not those of another file.
static bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0 || after_failure(errno) == Access::fault;
}

Found search_path(const std::string &name)
{
	if (exists(name))
		return {name, true};
	const char *path = std::getenv("PATH");
	if (path == nullptr)
		return {};
	for (const std::string &entry : path_entries(path)) {
		std::string candidate = in_directory(entry, name);
		if (exists(candidate))
			return {std::move(candidate), false};
	}
	return {};
}

// What execvp searches where PATH is unset: the system's default, as confstr gives it.
static std::string default_path()
{
	std::string path(confstr(_CS_PATH, nullptr, 0), '\0');
	if (path.empty() || confstr(_CS_PATH, path.data(), path.size()) == 0)
		return "/bin:/usr/bin";
	path.pop_back();  // confstr's terminating NUL
	return path;
}

// A directory of PATH as an absolute path, so that the shell given a file in it runs that file
// wherever it stands, and never looks the name up itself. An empty entry is the current directory.
static std::string absolute(const std::string &entry, const std::string &current)
{
	if (!entry.empty() && entry.front() == '/')
		return entry;
	if (current.empty())
		return entry.empty() ? "." : entry;  // the current directory unknown: still with a slash
	return entry.empty() || entry == "." ? current : in_directory(current, entry);
}

std::vector<std::string> path_candidates(const std::string &name)
{
	const char *path = std::getenv("PATH");
	std::vector<std::string> candidates = path_entries(path != nullptr ? path : default_path());
	const std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
	const std::string here = current != nullptr ? current.get() : "";
	std::transform(candidates.begin(), candidates.end(), candidates.begin(),
	               [&](const std::string &entry) { return in_directory(absolute(entry, here), name); });
	return candidates;
}

std::vector<std::string> lame_candidates()
{
	return path_candidates("lame");
}

std::vector<std::string> lame_in(const std::string &directory)
{
	return {in_directory(directory, "lame")};
}

}  // namespace platform
