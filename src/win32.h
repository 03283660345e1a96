// What the Windows platform files share among themselves; the program sees only platform.h.
#ifndef KELPA_WIN32_H
#define KELPA_WIN32_H

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace platform {

std::wstring decode(UINT code_page, DWORD flags, std::string_view text);
// UTF-16 for Windows' wide functions from the program's own UTF-8.
std::wstring utf16(std::string_view text);

// Which file a name refers to: its volume and index.
bool identify(const std::wstring &name, BY_HANDLE_FILE_INFORMATION &info);

// An environment variable as Windows holds it; empty when unset.
std::wstring environment(const wchar_t *name);

// Each account besides the owner and the system's own (SYSTEM, Administrators, TrustedInstaller)
// that an access list lets change a file, once, as Windows names it.
std::vector<std::string> other_writers(const ACL *dacl, PSID owner);

}  // namespace platform

#endif
