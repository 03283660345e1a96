// What the Windows platform files share among themselves. The rest of the program sees only
// platform.h.
#ifndef KELPA_WIN32_H
#define KELPA_WIN32_H

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace platform {

// UTF-8 from the UTF-16 in which Windows hands over arguments.
std::string utf8(const wchar_t *text);

std::wstring decode(UINT code_page, DWORD flags, std::string_view text);
// UTF-16 for Windows' wide functions from the program's own UTF-8.
std::wstring utf16(std::string_view text);

// Which file a name refers to: its volume and index.
bool identify(const std::wstring &name, BY_HANDLE_FILE_INFORMATION &info);

// An environment variable as Windows holds it; empty when unset.
std::wstring environment(const wchar_t *name);

// Each account besides one (the user, or the owner) and the system's own (SYSTEM, Administrators,
// TrustedInstaller) that an access list lets change a file or what a folder holds, once, as Windows
// names it.
std::vector<std::string> other_writers(const ACL *dacl, PSID one);

// Why an options file cannot be trusted with commands: an owner besides the user and the system's
// own, or anyone else whom its access list or its folder's lets change it or what the folder holds;
// and what to do about it. Empty when nothing.
std::string commands_fault(PSECURITY_DESCRIPTOR file, PSECURITY_DESCRIPTOR folder, PSID user, const std::string &path,
                           const std::string &folder_path);

// Why a file on a volume with these flags and this file system (FAT32, exFAT) may hold only plain
// options: one that keeps no owners or access lists. Empty for one that keeps them.
std::string no_owners_fault(DWORD flags, const std::wstring &file_system);

}  // namespace platform

#endif
