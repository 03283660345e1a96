// Platform layer for Windows, trust: who besides the options file's owner and the system may change it, from its access list.
#include <algorithm>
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

// The rights that change what the file says, or who may change it.
constexpr ACCESS_MASK changing_rights =
	FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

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

// The owner, and the accounts that may change any file of the system anyway.
static bool trusted(PSID sid, PSID owner)
{
	return (owner != nullptr && EqualSid(sid, owner) != 0) || is_well_known(sid, WinLocalSystemSid) ||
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
std::vector<std::string> other_writers(const ACL *dacl, PSID owner)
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
		if ((allowed->Mask & changing_rights) == 0 || trusted(sid, owner))
			continue;
		const std::string name = account_name(sid);
		if (std::find(writers.begin(), writers.end(), name) == writers.end())
			writers.push_back(name);
	}
	return writers;
}

std::optional<std::string> writers_fault(std::FILE *file, const std::string &path)
{
	// The runtime hands out the system's handle as an integer.
	const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
	PSID owner = nullptr;
	PACL dacl = nullptr;
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
	                    nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
		return std::nullopt;
	const std::vector<std::string> writers = other_writers(dacl, owner);
	LocalFree(descriptor);
	if (writers.empty())
		return std::string();
	std::string who;
	for (const std::string &writer : writers)
		who += (who.empty() ? "" : ", ") + writer;
	return who + " may change it, and so put commands in it; refused until only you may: move the kelpa "
	             "folder into your own %LOCALAPPDATA%\\Programs, or at a command prompt run icacls \"" +
	       path + "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
}

}  // namespace platform
