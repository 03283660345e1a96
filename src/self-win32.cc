// Platform layer, Windows: kelpa's knowledge of its own file.
// Windows names that file, whatever argument 0 says.
#include <windows.h>

#include "platform.h"
#include "win32.h"

namespace platform {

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

OwnFile own_file(const char *, const std::string &)
{
	OwnFile own;
	const std::wstring path = own_path();
	if (path.empty()) {
		own.failed = "kelpa";
		own.error = static_cast<int>(GetLastError());
		return own;
	}
	const std::string file = utf8(path.c_str());
	own.directory = file.substr(0, file.find_last_of("\\/") + 1);
	const Probe probed = probe(file);
	if (probed.access == Access::runnable) {
		own.path = file;
		own.id = probed.id;
		own.size = probed.size;
	} else {
		own.failed = file;
		own.error = probed.error;
	}
	return own;
}

bool current_is_own_directory(const char *program)
{
	const OwnFile own = own_file(program, {});
	return !own.directory.empty() && same_file(".", own.directory.c_str());
}

}  // namespace platform
