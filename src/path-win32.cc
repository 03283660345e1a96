// Platform layer, Windows: PATH, read as cmd.exe reads it.
// PATH is the list of folders where the system looks for a command. This file looks along it for
// the options file, and lists the files that the command "lame" could run, in the order in which
// cmd.exe tries them.
#include <algorithm>
#include <vector>

#include <windows.h>

#include "platform.h"
#include "win32.h"

namespace platform {

const char lame_separators[] = "\\:";

static bool exists(const std::wstring &path)
{
	return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The directories of PATH, as written but for the quotes that may surround one.
static std::vector<std::wstring> path_directories()
{
	std::vector<std::wstring> directories;
	const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
	std::wstring path(size, L'\0');
	if (size == 0 || GetEnvironmentVariableW(L"PATH", path.data(), size) != size - 1)
		return directories;
	path.pop_back();
	for (std::size_t start = 0; start <= path.size();) {
		const std::size_t end = std::min(path.find(L';', start), path.size());
		std::wstring directory = path.substr(start, end - start);
		// A directory may be quoted, as "C:\Program Files\x".
		directory.erase(std::remove(directory.begin(), directory.end(), L'"'), directory.end());
		if (!directory.empty()) {
			if (directory.back() != L'\\' && directory.back() != L'/')
				directory += L'\\';
			directories.push_back(directory);
		}
		start = end + 1;
	}
	return directories;
}

// Looks where the runtime's _searchenv looks, but honours cmd.exe's own switch
// for the current directory: when NoDefaultCurrentDirectoryInExePath is set,
// cmd.exe takes no program from there, and kelpa takes no kelpa.cfg.
Found search_path(const std::string &name)
{
	const std::wstring wide = utf16(name);

	if (NeedCurrentDirectoryForExePathW(wide.c_str()) && exists(wide))
		return {name, true};
	const std::vector<std::wstring> directories = path_directories();
	const auto found = std::find_if(directories.begin(), directories.end(),
	                                [&wide](const std::wstring &directory) { return exists(directory + wide); });
	if (found == directories.end())
		return {};
	return {utf8((*found + wide).c_str()), false};
}

// Where cmd.exe looks for a program: the current directory unless
// NoDefaultCurrentDirectoryInExePath is set, then PATH.
static std::vector<std::wstring> search_directories()
{
	std::vector<std::wstring> directories;
	if (NeedCurrentDirectoryForExePathW(L"lame")) {
		const DWORD size = GetCurrentDirectoryW(0, nullptr);
		std::wstring current(size, L'\0');
		if (size != 0 && GetCurrentDirectoryW(size, current.data()) == size - 1) {
			current.pop_back();
			directories.push_back(current.back() == L'\\' ? current : current + L'\\');
		}
	}
	const std::vector<std::wstring> path = path_directories();
	directories.insert(directories.end(), path.begin(), path.end());
	return directories;
}

// "lame" in each directory, with each extension of PATHEXT in the order cmd.exe tries them.
static std::vector<std::string> lame_files(const std::vector<std::wstring> &directories)
{
	std::wstring extensions = environment(L"PATHEXT");
	if (extensions.empty())
		extensions = L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
	std::vector<std::string> candidates;
	for (const std::wstring &directory : directories) {
		for (std::size_t start = 0; start <= extensions.size();) {
			const std::size_t end = std::min(extensions.find(L';', start), extensions.size());
			if (end > start)
				candidates.push_back(utf8((directory + L"lame" + extensions.substr(start, end - start)).c_str()));
			start = end + 1;
		}
	}
	return candidates;
}

std::vector<std::string> lame_candidates()
{
	return lame_files(search_directories());
}

std::vector<std::string> lame_in(const std::string &directory)
{
	return lame_files({utf16(directory)});
}

}  // namespace platform
