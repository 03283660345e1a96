// Platform layer for Windows, finding files: the options file and lame as cmd.exe finds them, kelpa passed over.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include <io.h>

#include <windows.h>

#include "platform.h"
#include "win32.h"

namespace platform {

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

// The environment variable in which each kelpa hands its encoder the kelpas
// before it, as "volume:index" words.
const wchar_t chain_variable[] = L"KELPA_CHAIN";

static std::string identity(const std::wstring &path)
{
	BY_HANDLE_FILE_INFORMATION info{};
	if (!identify(path, info))
		return {};
	const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) |
	                                 info.nFileIndexLow;
	return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

static std::wstring own_path();

// The chain that the kelpa before this one handed on, where this kelpa is the file it ran (the
// chain's last word). cmd.exe has no assignment for one command alone: every command of an
// options line inherits the variable, and those that run another file take no part in it.
static std::string inherited_chain()
{
	const std::string chain = utf8(environment(chain_variable).c_str());
	const std::string self = identity(own_path());
	const std::size_t blank = chain.rfind(' ');
	const std::string ran = blank == std::string::npos ? chain : chain.substr(blank + 1);
	return !self.empty() && ran == self ? chain : std::string();
}

bool run_by_kelpa()
{
	return !inherited_chain().empty();
}

static bool in_chain(const std::string &chain, const std::string &file)
{
	return !file.empty() && (" " + chain + " ").find(" " + file + " ") != std::string::npos;
}

static std::wstring own_path()
{
	std::wstring path(MAX_PATH, L'\0');
	for (;;) {
		const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
		if (length == 0)
			return {};
		if (length < path.size())
			return path.substr(0, length);
		path.resize(path.size() * 2);
	}
}

bool current_is_own_directory(const char *)
{
	const std::wstring own = own_path();
	const std::size_t slash = own.find_last_of(L"\\/");
	return slash != std::wstring::npos && same_file(".", utf8(own.substr(0, slash + 1).c_str()).c_str());
}

static bool file_size(const std::wstring &path, unsigned long long &size)
{
	WIN32_FILE_ATTRIBUTE_DATA data{};
	if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
		return false;
	size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32U) | data.nFileSizeLow;
	return true;
}

// Whether two files of one size hold the same bytes.
static bool same_contents(const std::wstring &a, const std::wstring &b)
{
	const auto open_to_read = [](const std::wstring &path) {
		return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	};
	const HANDLE first = open_to_read(a), second = open_to_read(b);
	bool same = first != INVALID_HANDLE_VALUE && second != INVALID_HANDLE_VALUE;
	std::vector<char> one(1 << 16), other(one.size());
	while (same) {
		DWORD got = 0, got_too = 0;
		same = ReadFile(first, one.data(), static_cast<DWORD>(one.size()), &got, nullptr) &&
		       ReadFile(second, other.data(), static_cast<DWORD>(other.size()), &got_too, nullptr) &&
		       got == got_too && std::memcmp(one.data(), other.data(), got) == 0;
		if (got == 0)
			break;
	}
	for (const HANDLE file : {first, second})
		if (file != INVALID_HANDLE_VALUE)
			CloseHandle(file);
	return same;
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
static std::vector<std::wstring> lame_candidates(const std::vector<std::wstring> &directories)
{
	std::wstring extensions = environment(L"PATHEXT");
	if (extensions.empty())
		extensions = L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
	std::vector<std::wstring> candidates;
	for (const std::wstring &directory : directories) {
		for (std::size_t start = 0; start <= extensions.size();) {
			const std::size_t end = std::min(extensions.find(L';', start), extensions.size());
			if (end > start)
				candidates.push_back(directory + L"lame" + extensions.substr(start, end - start));
			start = end + 1;
		}
	}
	return candidates;
}

// cmd.exe stands between kelpa and lame only where the options ask something of it
// (a redirection, %VAR%): plain options start a program that cmd.exe would find
// directly, which also carries any word, a title such as 12" Mix too.
static Route route(const Arguments &arguments, const std::wstring &program)
{
	const std::size_t dot = program.rfind(L'.');
	const bool executable = dot != std::wstring::npos && (_wcsicmp(program.c_str() + dot, L".exe") == 0 ||
	                                                     _wcsicmp(program.c_str() + dot, L".com") == 0);
	const bool plain_options = arguments.options == nullptr || plain_parameters(*arguments.options);
	return executable && plain_options ? Route::direct : Route::interpreter;
}

// Windows names kelpa's own file whatever argument 0 says.
Encoder find_encoder(const Arguments &arguments, const char *)
{
	Encoder encoder;
	encoder.chain = inherited_chain();
	const std::wstring own = own_path();
	const std::string self = identity(own);
	// Named already as the file run last.
	if (!self.empty() && encoder.chain.empty())
		encoder.chain += (encoder.chain.empty() ? "" : " ") + self;
	unsigned long long own_size = 0;
	const bool known = !self.empty() && file_size(own, own_size);
	std::vector<std::wstring> candidates = lame_candidates(search_directories());
	const std::size_t searched = candidates.size();
	// Where cmd.exe finds no lame but kelpa: the folder of kelpa.exe, where it would not look.
	const std::size_t slash = own.find_last_of(L"\\/");
	if (slash != std::wstring::npos) {
		const std::vector<std::wstring> beside = lame_candidates({own.substr(0, slash + 1)});
		candidates.insert(candidates.end(), beside.begin(), beside.end());
	}
	bool passed_over = false;
	for (std::size_t i = 0; i < candidates.size(); i++) {
		const std::wstring &candidate = candidates[i];
		const DWORD attributes = GetFileAttributesW(candidate.c_str());
		if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
			continue;
		// A copy of kelpa, under whatever name, is kelpa too.
		unsigned long long size = 0;
		const bool copy = known && file_size(candidate, size) && size == own_size && same_contents(own, candidate);
		const std::string file = identity(candidate);
		if (!in_chain(encoder.chain, file) && !copy) {
			encoder.route = route(arguments, candidate);
			encoder.found = utf8(candidate.c_str());
			// Each file runs once in a chain, whatever the next kelpa knows of itself.
			if (!file.empty())
				encoder.chain += (encoder.chain.empty() ? "" : " ") + file;
			// cmd.exe would find a kelpa first, or nothing: the real lame is named.
			if (passed_over || i >= searched || encoder.route == Route::direct)
				encoder.path = utf8(candidate.c_str());
			return encoder;
		}
		passed_over = true;
	}
	encoder.only_kelpa = passed_over;
	return encoder;
}

}  // namespace platform
