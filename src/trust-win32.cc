// Platform layer, Windows: trust in the options file.
// It tells who besides the user and the system may change the options file or its folder. It reads
// their owners and their access lists (the lists of who may do what to a file).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <io.h>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "platform.h"
#include "win32.h"

namespace platform {

// The rights that change what a file says, what a folder holds, or who may change either.
constexpr ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// TrustedInstaller, which owns Windows' own files, has no well-known SID type of its own.
constexpr wchar_t trusted_installer[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

static bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type)
{
	BYTE known[SECURITY_MAX_SID_SIZE];
	DWORD size = sizeof known;
	return CreateWellKnownSid(type, nullptr, known, &size) != 0 && EqualSid(sid, known) != 0;
}

static bool is_trusted_installer(PSID sid)
{
	PSID installer = nullptr;
	if (ConvertStringSidToSidW(trusted_installer, &installer) == 0)
		return false;
	const bool same = EqualSid(sid, installer) != 0;
	LocalFree(installer);
	return same;
}

// The one account trusted besides the system's own, which may change any file anyway.
static bool trusted(PSID sid, PSID one)
{
	return (one != nullptr && EqualSid(sid, one) != 0) || is_well_known(sid, WinLocalSystemSid) ||
	       is_well_known(sid, WinBuiltinAdministratorsSid) || is_trusted_installer(sid);
}

// As Windows shows an account: BUILTIN\Users, Everyone; the SID itself where it has no name.
static std::string account_name(PSID sid)
{
	wchar_t name[256], domain[256];
	DWORD name_size = 256, domain_size = 256;
	SID_NAME_USE use{};
	if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) != 0)
		return domain[0] == L'\0' ? utf8(name) : utf8(domain) + "\\" + utf8(name);
	wchar_t *text = nullptr;
	if (ConvertSidToStringSidW(sid, &text) == 0)
		return "an unknown account";
	std::string result = utf8(text);
	LocalFree(text);
	return result;
}

// A grant counts even where a denial before it takes it back, and a conditional grant whatever its
// condition: such a file is refused, which errs on the safe side.
std::vector<std::string> other_writers(const ACL *dacl, PSID one)
{
	// No list at all lets everyone do everything.
	if (dacl == nullptr)
		return {"Everyone"};
	std::vector<std::string> writers;
	for (DWORD i = 0; i < dacl->AceCount; i++) {
		void *entry = nullptr;
		if (GetAce(const_cast<ACL *>(dacl), i, &entry) == 0)  // NOLINT(cppcoreguidelines-pro-type-const-cast)
			continue;
		const auto *header = static_cast<const ACE_HEADER *>(entry);
		const bool grants =
			header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
		if (!grants || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
			continue;
		// A conditional grant begins as a plain one does: its rights, then the account.
		auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
		PSID sid = &allowed->SidStart;
		if ((allowed->Mask & changing_rights) == 0 || trusted(sid, one))
			continue;
		const std::string name = account_name(sid);
		if (std::find(writers.begin(), writers.end(), name) == writers.end())
			writers.push_back(name);
	}
	return writers;
}

static std::string joined(const std::vector<std::string> &names)
{
	std::string all;
	for (const std::string &name : names)
		all += (all.empty() ? "" : ", ") + name;
	return all;
}

// Who besides the trusted may change the file, and what to do about it; empty when no one.
static std::string list_fault(const std::vector<std::string> &writers, const std::string &path)
{
	if (writers.empty())
		return std::string();
	return joined(writers) + " may change it, and so put commands in it; refused until only you may: move the "
	                         "kelpa folder into your own %LOCALAPPDATA%\\Programs, or at a command prompt run "
	                         "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
}

// The way out that works wherever the file lies: a copy of the folder in the user's own profile,
// whose files are the user's and whose list lets no one else in.
static const char own_copy[] = "copy the kelpa folder into your own %LOCALAPPDATA%\\Programs and use the copy";

std::string commands_fault(PSECURITY_DESCRIPTOR file, PSECURITY_DESCRIPTOR folder, PSID user, const std::string &path,
                           const std::string &folder_path)
{
	PSID owner = nullptr;
	PACL dacl = nullptr;
	BOOL present = FALSE, defaulted = FALSE;
	if (GetSecurityDescriptorOwner(file, &owner, &defaulted) == 0 || owner == nullptr || !trusted(owner, user))
		return "owned by " + (owner != nullptr ? account_name(owner) : "no one") +
		       ", who may put commands in it; refused until you own it: " + own_copy;
	if (GetSecurityDescriptorDacl(file, &present, &dacl, &defaulted) == 0)
		return "its access list cannot be read; refused until it can: " + std::string(own_copy);
	std::string fault = list_fault(other_writers(present != 0 ? dacl : nullptr, user), path);
	if (!fault.empty())
		return fault;
	if (GetSecurityDescriptorOwner(folder, &owner, &defaulted) == 0 || owner == nullptr || !trusted(owner, user))
		return "its folder " + folder_path + " is owned by " + (owner != nullptr ? account_name(owner) : "no one") +
		       ", who may put another file in its place; refused until you own the folder: " + own_copy;
	if (GetSecurityDescriptorDacl(folder, &present, &dacl, &defaulted) == 0)
		return "the access list of its folder " + folder_path + " cannot be read; refused until it can: " + own_copy;
	const std::vector<std::string> writers = other_writers(present != 0 ? dacl : nullptr, user);
	if (!writers.empty())
		return joined(writers) + " may change what its folder " + folder_path + " holds, and so put another file "
		       "in its place; refused until only you may: move the kelpa folder into your own "
		       "%LOCALAPPDATA%\\Programs, or at a command prompt run icacls \"" + folder_path +
		       "\" /inheritance:r /grant:r \"%USERNAME%:(OI)(CI)F\"";
	return std::string();
}

std::string no_owners_fault(DWORD flags, const std::wstring &file_system)
{
	if ((flags & FILE_PERSISTENT_ACLS) != 0)
		return std::string();
	const std::string kind = file_system.empty() ? "this" : "a " + utf8(file_system.c_str());
	return "lies on " + kind + " drive, which keeps no owner or access list, so anyone may change it: there it "
	       "may hold only plain options, none of cmd.exe's syntax; keep to plain options, or copy the kelpa "
	       "folder into your own %LOCALAPPDATA%\\Programs";
}

namespace {

// A security descriptor that LocalFree releases.
struct Released {
	void operator()(void *memory) const { LocalFree(memory); }
};
using Descriptor = std::unique_ptr<void, Released>;

Descriptor security(HANDLE handle)
{
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
	                    nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
		return nullptr;
	return Descriptor(descriptor);
}

Descriptor security(const std::wstring &path)
{
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
	                          nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
		return nullptr;
	return Descriptor(descriptor);
}

// The folder that the open file really lies in, links resolved.
std::wstring folder_of(HANDLE handle)
{
	std::wstring path(MAX_PATH, L'\0');
	for (;;) {
		const DWORD size = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
		if (size == 0)
			return std::wstring();
		if (size < path.size()) {
			path.resize(size);
			break;
		}
		path.resize(size);
	}
	const std::size_t separator = path.find_last_of(L'\\');
	return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// The SID of the user that kelpa runs as; empty when it cannot be read.
std::vector<BYTE> current_user()
{
	HANDLE token = nullptr;
	if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
		return {};
	DWORD size = 0;
	(void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
	std::vector<BYTE> information(size);
	std::vector<BYTE> sid;
	if (size != 0 && GetTokenInformation(token, TokenUser, information.data(), size, &size) != 0) {
		// The information points into itself: the SID is copied out of it.
		PSID user = reinterpret_cast<TOKEN_USER *>(information.data())->User.Sid;
		sid.resize(GetLengthSid(user));
		if (CopySid(static_cast<DWORD>(sid.size()), sid.data(), user) == 0)
			sid.clear();
	}
	CloseHandle(token);
	return sid;
}

// As the file's folder is named to the user: without the prefix that marks a long path.
std::string shown(std::wstring folder)
{
	if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0)
		return utf8((L"\\" + folder.substr(7)).c_str());
	if (folder.rfind(L"\\\\?\\", 0) == 0)
		folder.erase(0, 4);
	return utf8(folder.c_str());
}

}  // namespace

std::optional<Trust> options_trust(std::FILE *file, const std::string &path, bool commands)
{
	// The runtime hands out the system's handle as an integer.
	const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
	DWORD flags = 0;
	wchar_t file_system[MAX_PATH + 1] = L"";
	if (GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, file_system, MAX_PATH + 1) == 0)
		return std::nullopt;
	Trust trust;
	trust.plain_only = no_owners_fault(flags, file_system);
	if (!trust.plain_only.empty())
		return trust;
	const Descriptor descriptor = security(handle);
	if (!descriptor)
		return std::nullopt;
	if (!commands) {
		// Wherever the caller stands the file sets plain options only: its owner may be anyone.
		PSID owner = nullptr;
		PACL dacl = nullptr;
		BOOL present = FALSE, defaulted = FALSE;
		GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
		GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
		trust.fault = list_fault(other_writers(present != 0 ? dacl : nullptr, owner), path);
		return trust;
	}
	const std::wstring folder = folder_of(handle);
	const Descriptor folder_descriptor = folder.empty() ? nullptr : security(folder);
	std::vector<BYTE> user = current_user();
	if (!folder_descriptor || user.empty())
		return std::nullopt;
	trust.fault = commands_fault(descriptor.get(), folder_descriptor.get(), user.data(), path, shown(folder));
	return trust;
}

}  // namespace platform
