// Platform layer, Windows: probing a file for the search for lame (src/search.cc).
// For each file the search looks at, it tells whether cmd.exe would run it, which file it is (its
// identity: volume and index), and whether its bytes are kelpa's own. It also says what an error
// code means for the search, and gives the system's words for it.
#include <cstring>
#include <vector>

#include <windows.h>

#include "platform.h"
#include "win32.h"

namespace platform {

Access after_failure(int error)
{
	switch (static_cast<DWORD>(error)) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_NAME:
	case ERROR_BAD_PATHNAME:
	case ERROR_DIRECTORY:
	case ERROR_INVALID_DRIVE:
	case ERROR_NOT_READY:
	case ERROR_BAD_NETPATH:
	case ERROR_BAD_NET_NAME: return Access::absent;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION: return Access::denied;
	default: return Access::fault;
	}
}

std::string reason(int error)
{
	wchar_t *text = nullptr;
	const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
	                                        FORMAT_MESSAGE_IGNORE_INSERTS,
	                                    nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&text), 0,
	                                    nullptr);
	std::string words = length == 0 ? "" : utf8(text);
	if (text != nullptr)
		LocalFree(text);
	// The system's sentence ends in a full stop and a line end, which the message does not.
	while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
	                          words.back() == ' '))
		words.pop_back();
	// A sentence that names its file ("%1 is not a valid Win32 application") gives the number alone.
	return words.empty() || words.find('%') != std::string::npos ? "error " + std::to_string(error) : words;
}

static Probe failed(DWORD error)
{
	Probe unknown;
	unknown.error = static_cast<int>(error);
	unknown.access = after_failure(unknown.error);
	return unknown;
}

// cmd.exe passes by a folder. A file whose identity cannot be told is not run: the chain could not
// record it, and the bound on kelpas running kelpas (src/search.cc) counts on the chain.
Probe probe(const std::string &path)
{
	const std::wstring wide = utf16(path);
	const DWORD attributes = GetFileAttributesW(wide.c_str());
	if (attributes == INVALID_FILE_ATTRIBUTES)
		return failed(GetLastError());
	if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
		return {};
	BY_HANDLE_FILE_INFORMATION info{};
	if (!identify(wide, info))
		return failed(GetLastError());
	Probe found;
	found.access = Access::runnable;
	const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32U) |
	                                 info.nFileIndexLow;
	found.id = std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
	found.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow;
	return found;
}

static HANDLE open_to_read(const std::string &path)
{
	return CreateFileW(utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Comparison compare_bytes(const std::string &own, const std::string &candidate)
{
	Comparison comparison;
	const HANDLE first = open_to_read(own);
	const HANDLE second = first == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : open_to_read(candidate);
	if (second == INVALID_HANDLE_VALUE) {
		comparison.error = static_cast<int>(GetLastError());
		comparison.failed = first == INVALID_HANDLE_VALUE ? own : candidate;
	}
	std::vector<char> one(1 << 16), other(one.size());
	while (comparison.error == 0) {
		DWORD got = 0, got_too = 0;
		if (!ReadFile(first, one.data(), static_cast<DWORD>(one.size()), &got, nullptr) ||
		    !ReadFile(second, other.data(), static_cast<DWORD>(other.size()), &got_too, nullptr)) {
			comparison.error = static_cast<int>(GetLastError());
			comparison.failed = got == 0 ? own : candidate;
		} else if (got != got_too || std::memcmp(one.data(), other.data(), got) != 0) {
			break;
		} else if (got == 0) {
			comparison.same = true;
			break;
		}
	}
	for (const HANDLE file : {first, second})
		if (file != INVALID_HANDLE_VALUE)
			CloseHandle(file);
	return comparison;
}

}  // namespace platform
