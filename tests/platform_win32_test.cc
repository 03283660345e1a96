// Unit tests of the Windows layer: path splitting, the exact text that cmd.exe gets for a name, who may change a file.
// The quoted texts are asserted here because Wine's cmd expands %NAME% later than Windows does.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <random>

#include <gtest/gtest.h>

#include "kelpa.h"
#include "win32.h"

namespace {

struct Split {
	const char *path;
	const char *directory;
	const char *base;
};

TEST(SplitPath, DriveDirectoryAndBaseName)
{
	const Split cases[] = {
		{"kelpa", "", "kelpa"},
		{"kelpa.exe", "", "kelpa"},
		{"D:\\tools\\kelpa.exe", "D:\\tools\\", "kelpa"},
		{"D:kelpa.exe", "D:", "kelpa"},
		{"tools/a.b.exe", "tools/", "a.b"},
		{"D:\\my.dir\\kelpa", "D:\\my.dir\\", "kelpa"},
		{"C:\\M\xC3\xBAsica\\kelpa.exe", "C:\\M\xC3\xBAsica\\", "kelpa"},
	};
	for (const Split &c : cases) {
		SCOPED_TRACE(c.path);
		const platform::PathParts parts = platform::split_path(c.path);
		EXPECT_EQ(parts.directory, c.directory);
		EXPECT_EQ(parts.base, c.base);
	}
}

TEST(SplitPath, PathLongerThanMaxPath)
{
	const std::string dir = "C:\\" + std::string(5000, 'd') + "\\";
	const platform::PathParts parts = platform::split_path((dir + "kelpa.exe").c_str());
	EXPECT_EQ(parts.directory, dir);
	EXPECT_EQ(parts.base, "kelpa");
}

struct Naming {
	const char *path;
	const char *name;
};

// The name kelpa was started under, as the system compares file names: without case, ".exe" or not.
TEST(ProgramName, AsTheSystemComparesNames)
{
	const Naming cases[] = {
		{"lame", "lame"}, {"lame.exe", "lame"}, {"LAME.EXE", "lame"}, {"C:\\Tools\\Lame.Exe", "lame"},
		{"tools/lame", "lame"}, {"lame.bat", "lame.bat"}, {"C:\\x\\Lame-Kelpa.EXE", "lame-kelpa"},
		{"C:\\lame\\kelpa.exe", "kelpa"}, {"", ""},
	};
	for (const Naming &c : cases)
		EXPECT_EQ(platform::program_name(c.path), c.name) << c.path;
}

struct Quoting {
	std::string name;
	std::string quoted;
};

TEST(AppendQuoted, PercentNeutralisedTrailingBackslashesDoubled)
{
	const Quoting cases[] = {
		{"in.wav", "in.wav"},
		{"C:\\Music\\A-Z_09@+:./x.mp3", "C:\\Music\\A-Z_09@+:./x.mp3"},
		{"out\\", "out\\"},
		{"", "\"\""},
		{"a & b", "\"a & b\""},
		{"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
		{"100%", "\"100%%cd:~,%\""},
		{"%%", "\"%%cd:~,%%%cd:~,%\""},
		{"my dir\\", "\"my dir\\\\\""},
		{"my dir\\\\", "\"my dir\\\\\\\\\""},
		{"a\\b c", "\"a\\b c\""},
		{"^!()<>|,;=", "\"^!()<>|,;=\""},
		{"Bj\xC3\xB6rk", "\"Bj\xC3\xB6rk\""},
	};
	for (const Quoting &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(platform::unquotable(c.name), nullptr);
		std::string command = "lame ";
		platform::append_quoted(command, c.name);
		EXPECT_EQ(command, "lame " + c.quoted);
	}
}

// Reads a quoted name back as cmd.exe and the runtime would, checking on the way
// that no "%" is left to pair with another and no quote closes early.
bool read_back(const std::string &quoted, std::string &name)
{
	static const std::string lone_percent = "%%cd:~,%";
	if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
		return false;
	const std::string inside = quoted.substr(1, quoted.size() - 2);
	for (std::size_t i = 0; i < inside.size(); i++) {
		if (inside[i] == '"')
			return false;
		if (inside[i] == '%') {
			if (inside.compare(i, lone_percent.size(), lone_percent) != 0)
				return false;
			i += lone_percent.size() - 1;
		}
		name += inside[i] == '%' ? '%' : inside[i];
	}
	const std::size_t backslashes = name.size() - (name.find_last_not_of('\\') + 1);
	if (backslashes % 2 != 0)
		return false;
	name.resize(name.size() - backslashes / 2);
	return true;
}

// Up to 11 bytes drawn from the alphabet.
std::string random_name(std::mt19937 &random, std::string_view alphabet)
{
	std::string name;
	for (std::size_t n = random() % 12; n > 0; n--)
		name += alphabet[random() % alphabet.size()];
	return name;
}

// Random names, rich in what cmd.exe and the runtime treat specially.
TEST(AppendQuoted, AnyNameIsRefusedOrQuotedSafely)
{
	static const char alphabet[] = "%%%\"\\\\ &^!()<>|a.:\t\n\xC3\xA9\xE2\x80\x93";
	std::mt19937 random(20261213);
	for (int round = 0; round < 200000; round++) {
		const std::string name = random_name(random, {alphabet, sizeof alphabet - 1});
		SCOPED_TRACE(name);
		const bool refusable = name.find_first_of("\"\t\n") != std::string::npos;
		ASSERT_EQ(platform::unquotable(name) != nullptr, refusable);
		if (refusable)
			continue;
		std::string command;
		platform::append_quoted(command, name);
		std::string back;
		if (command != name)
			ASSERT_TRUE(read_back(command, back)) << command;
		else
			back = name;
		ASSERT_EQ(back, name) << command;
	}
}

std::wstring wide(const std::string &text)
{
	const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
	std::wstring result(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
	return result;
}

// Started directly, lame reads its command line as the runtime does: any name comes back whole.
TEST(AppendQuoted, DirectRouteGivesAnyNameBackToTheRuntime)
{
	static const char alphabet[] = "\"\"\\\\\\ \t\n%&^!a\xC3\xA9";
	std::mt19937 random(20261213);
	for (int round = 0; round < 100000; round++) {
		const std::string name = random_name(random, {alphabet, sizeof alphabet - 1});
		if (name.find("\xC3") != std::string::npos && name.find("\xC3\xA9") == std::string::npos)
			continue;  // half a character
		std::string command = "lame ";
		platform::append_quoted(command, name, platform::Route::direct);
		command += " next";
		int count = 0;
		wchar_t **argv = CommandLineToArgvW(wide(command).c_str(), &count);
		ASSERT_NE(argv, nullptr);
		const bool whole = count == 3 && argv[1] == wide(name) && std::wstring(argv[2]) == L"next";
		LocalFree(argv);
		ASSERT_TRUE(whole) << command;
	}
}

TEST(Unquotable, DoubleQuotesAndControlCharacters)
{
	for (const char *name : {"a\"b", "\"", "a\tb", "a\nb", "\x1f"})
		EXPECT_NE(platform::unquotable(name), nullptr) << name;
}

TEST(ParametersFault, OddDoubleQuotesAndNamesWhereNoArgumentGoes)
{
	// The runtime reads \" as no quote; inside quotes a caret is plain.
	for (const char *text : {"--alt-preset standard", "--tt \"a b\"", "--tt \"\" -V2", "--tt 'a", "--tt \"^\"",
	                         "--tt a^&b", "--tt \"a^\" ^^", "2>nul", "-V 2 2>&1", "-V 2 >nul <nul", "--tt (x)",
	                         "--tt a)", "-V 2 & lame -V 0", "-V 2 || lame", "-V 2 & (lame)& lame", "-V 2 ^&",
	                         "--tt \"a &\"", "-V 2 >\"o &\"", "-V 2 & 2>nul lame", "-V 2 & @lame",
	                         // The runtime reads what cmd.exe hands on: no redirection, and only the
	                         // command that the names follow.
	                         "-V 2 >.\\\"o\"", "-V 2 >.\\\"o\" --tt \"a b\"", "--tt \"a\\\" & lame -V 2"})
		EXPECT_EQ(platform::parameters_fault(text), "") << text;
	// A caret before a quote, outside quotes, is an escape to one cmd.exe and a quote to Wine's; a
	// final caret escapes what follows it, the blank before the first name or its quote. After an
	// operator the first name would be the command; after a redirection, its target.
	const std::pair<const char *, const char *> refused[] = {
		{"--tt \"a", "double quote"}, {"\"", "double quote"}, {"--tt \"a\" \"b", "double quote"},
		{"--tt \\\"", "double quote"}, {"--tt ^\"", "caret"}, {"--tt \\^\"", "caret"},
		{"-V 2 --tt \\\"x\"^\"", "caret"}, {"-V 2 >nul^", "caret"}, {"2>&1^", "caret"}, {"^", "caret"},
		{"--tt \"a\"^", "caret"}, {"-V 2 &", "after \"&\""}, {"-V 2&&", "after \"&&\""},
		{"-V 2 ||", "after \"||\""}, {"-V 2 |", "after \"|\""}, {"-V 2 & @", "after \"&\""},
		{"-V 2 & ,;=", "after \"&\""}, {"-V 2 & 2>nul", "after \"&\""}, {"-V 2 & (", "parenthesis"},
		{"-V 2 & (lame", "parenthesis"}, {"-V 2 & (lame)", "after \")\""}, {"-V 2 >", "target (>)"},
		{"-V 2 2>", "target (>)"}, {"-V 2 >>", "target (>>)"}, {"-V 2 <", "target (<)"},
		{"-V 2 >&", "target (>&)"}, {"-V 2 2>&1 >", "target (>)"}, {"--tt \"a\\\" >.\\\"o\"", "double quote"},
		{"--tt \"C:\\My Music\\\"", "double quote"}, {"--tt \"a\\\\\" \"b\\\"", "double quote"},
	};
	for (const auto &[text, where] : refused)
		EXPECT_NE(platform::parameters_fault(text).find(where), std::string::npos)
			<< text << ": " << platform::parameters_fault(text);
}

// Plain options are all a kelpa.cfg in the current directory may hold.
TEST(PlainParameters, NothingThatCmdActsOn)
{
	for (const char *text : {"--alt-preset standard", "-V 2 --tt \"Rock & Roll (live) <1> ^ |\"",
	                         "--tt 'a b' --tc=x,y;z", "--tt \"\"", ""})
		EXPECT_TRUE(platform::plain_parameters(text)) << text;
	for (const char *text : {"-V 2 & x", "-V 2 | x", "-V 2 >x", "-V 2 <x", "-V 2 ^& x", "(-V 2)",
	                         "--tt %OS%", "--tt \"%OS%\"", "--tt !x!", "--tt \"!x!\"", "--tt \"open",
	                         "--tt \"a\" \"b\" & x"})
		EXPECT_FALSE(platform::plain_parameters(text)) << text;
}

TEST(CommandLength, CountsUtf16Units)
{
	// The line goes to cmd.exe between two quotes.
	EXPECT_EQ(platform::command_length("lame"), 6u);
	EXPECT_EQ(platform::command_length("Bj\xC3\xB6rk"), 7u);
	EXPECT_EQ(platform::command_length("\xF0\x9F\x8E\xB5"), 4u);
	EXPECT_EQ(platform::command_limit(), 8191u);
}

TEST(DecodeText, Utf8KeptAnsiConverted)
{
	EXPECT_EQ(platform::decode_text("--tt \"Bj\xC3\xB6rk\""), "--tt \"Bj\xC3\xB6rk\"");
	if (GetACP() == 1252) {
		EXPECT_EQ(platform::decode_text("--tt \"\xE9t\xE9\""), "--tt \"\xC3\xA9t\xC3\xA9\"");
	}
	EXPECT_EQ(platform::decode_text(""), "");
}

struct Access {
	const wchar_t *sddl;  // O: the owner; D: the access list
	std::vector<std::string> writers;
};

// The entries that let others change a file, read from access lists as Windows writes them
// (Wine keeps no list for a file but its mode: these are only built here).
TEST(OtherWriters, OnlyTheOwnerAndTheSystemMayChange)
{
	const std::string authenticated = "NT AUTHORITY\\Authenticated Users", users = "BUILTIN\\Users";
	const Access cases[] = {
		{L"O:BUD:P(A;;FA;;;BU)(A;;FR;;;WD)", {}},
		{L"O:BUD:P(A;;FA;;;SY)(A;;FA;;;BA)"
		 L"(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;FRFX;;;AU)",
		 {}},
		// Deleting the file changes nothing in it; an entry only for files made inside applies to none.
		{L"O:BAD:P(A;;0x10000;;;WD)(A;OICIIO;FA;;;WD)", {}},
		{L"O:BAD:P(A;;FW;;;WD)", {"Everyone"}},
		{L"O:BAD:P(A;;0x2;;;AU)", {authenticated}},
		{L"O:BAD:P(A;;0x4;;;BU)", {users}},
		{L"O:BAD:P(A;;0x40000;;;BU)", {users}},
		{L"O:BAD:P(A;;0x80000;;;BU)", {users}},
		{L"O:BAD:P(A;;GW;;;BU)", {users}},
		{L"O:BAD:P(A;;GA;;;BU)", {users}},
		// Windows' own default for a folder off C:\, as unzipped there.
		{L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)", {authenticated}},
		{L"O:BAD:P(A;;FA;;;BU)(A;;FW;;;WD)(A;;GW;;;BU)(A;;FA;;;S-1-5-21-1-2-3-1001)",
		 {users, "Everyone", "S-1-5-21-1-2-3-1001"}},
		// A denial grants nothing; nor is it weighed against a grant, which is refused, on the safe side.
		{L"O:BAD:P(D;;FA;;;BU)(A;;FR;;;BU)", {}},
		{L"O:BAD:P(D;;FW;;;WD)(A;;FA;;;WD)", {"Everyone"}},
	};
	for (const Access &c : cases) {
		SCOPED_TRACE(platform::utf8(c.sddl));
		PSECURITY_DESCRIPTOR descriptor = nullptr;
		ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr),
		          0);
		BOOL present = FALSE, defaulted = FALSE;
		PACL dacl = nullptr;
		PSID owner = nullptr;
		GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
		GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
		EXPECT_EQ(platform::other_writers(dacl, owner), c.writers);
		LocalFree(descriptor);
	}
	// A grant on a condition (which Wine's SDDL does not read): as a grant.
	alignas(DWORD) BYTE conditional[256];
	auto *list = reinterpret_cast<PACL>(conditional);
	BYTE users_sid[SECURITY_MAX_SID_SIZE];
	DWORD size = sizeof users_sid;
	ASSERT_NE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users_sid, &size), 0);
	ASSERT_NE(InitializeAcl(list, sizeof conditional, ACL_REVISION), 0);
	ASSERT_NE(AddAccessAllowedAce(list, ACL_REVISION, FILE_APPEND_DATA, users_sid), 0);
	void *entry = nullptr;
	ASSERT_NE(GetAce(list, 0, &entry), 0);
	static_cast<ACE_HEADER *>(entry)->AceType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
	EXPECT_EQ(platform::other_writers(list, nullptr), std::vector<std::string>{users});
	// No list at all (what SDDL writes as NO_ACCESS_CONTROL, which Wine reads as an empty one).
	EXPECT_EQ(platform::other_writers(nullptr, nullptr), std::vector<std::string>{"Everyone"});
}

struct Place {
	const char *what;
	const wchar_t *file, *folder;  // O: the owner; D: the access list
	const char *fault;  // its start; empty when trusted
};

// Trusted with commands: owned by the user or the system, and neither the file's list nor its folder's
// lets anyone else change the file or what the folder holds. The user is S-1-5-21-1-2-3-1000.
TEST(CommandsFault, OwnersAndListsOfTheFileAndItsFolder)
{
	const wchar_t *const yours = L"O:S-1-5-21-1-2-3-1000D:P(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;FA;;;SY)(A;;FR;;;BU)";
	const wchar_t *const systems = L"O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)";
	const Place cases[] = {
		{"yours in your folder", yours, yours, ""},
		{"the system's, as under Program Files", L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-"
		                                         L"2271478464D:P(A;;FA;;;SY)(A;;FR;;;BU)", systems, ""},
		{"Administrators' in yours", L"O:BAD:P(A;;FA;;;BA)", yours, ""},
		{"owned by another user", L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)", yours, "owned by S-1-5-21-1-2-3-1001, "},
		{"owned by Users", L"O:BUD:P(A;;FA;;;SY)", yours, "owned by BUILTIN\\Users, "},
		{"its owner, another, may change it", L"O:BAD:P(A;;FA;;;S-1-5-21-1-2-3-1001)", yours,
		 "S-1-5-21-1-2-3-1001 may change it, "},
		{"Everyone may write to it", L"O:BAD:P(A;;FW;;;WD)", yours, "Everyone may change it, "},
		{"a folder owned by another user", yours, L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;SY)",
		 "its folder C:\\kelpa is owned by S-1-5-21-1-2-3-1001, "},
		// Windows' own default for a folder made under C:\ .
		{"a folder off C:\\", yours, L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)",
		 "NT AUTHORITY\\Authenticated Users may change what its folder C:\\kelpa holds, "},
		{"a folder in which Users may add files", yours, L"O:SYD:P(A;;FA;;;SY)(A;;0x2;;;BU)",
		 "BUILTIN\\Users may change what its folder C:\\kelpa holds, "},
		{"a folder in which Users may delete files", yours, L"O:SYD:P(A;;FA;;;SY)(A;;0x40;;;BU)",
		 "BUILTIN\\Users may change what its folder C:\\kelpa holds, "},
		{"a folder whose list Users may change", yours, L"O:SYD:P(A;;FA;;;SY)(A;;WD;;;BU)",
		 "BUILTIN\\Users may change what its folder C:\\kelpa holds, "},
		{"a folder that grants others only for what is made in it", yours, systems, ""},
		// The user's own grants are no one else's, whoever owns the folder.
		{"Administrators' folder that lets you change what it holds", yours,
		 L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;0x1200a9;;;BU)", ""},
		{"Administrators' folder that lets you and Users change what it holds", yours,
		 L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1000)(A;;0x2;;;BU)",
		 "BUILTIN\\Users may change what its folder C:\\kelpa holds, "},
	};
	PSID user = nullptr;
	ASSERT_NE(ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1000", &user), 0);
	for (const Place &c : cases) {
		SCOPED_TRACE(c.what);
		PSECURITY_DESCRIPTOR file = nullptr, folder = nullptr;
		ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.file, SDDL_REVISION_1, &file, nullptr), 0);
		ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.folder, SDDL_REVISION_1, &folder, nullptr), 0);
		const std::string fault = platform::commands_fault(file, folder, user, "C:\\kelpa\\kelpa.cfg", "C:\\kelpa");
		EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
		EXPECT_EQ(fault.empty(), *c.fault == '\0') << fault;
		LocalFree(file);
		LocalFree(folder);
	}
	LocalFree(user);
}

// A drive that keeps no owners or access lists (a USB stick formatted FAT32 or exFAT) holds plain
// options only, and the refusal names its kind.
TEST(NoOwnersFault, DrivesWithoutAccessLists)
{
	EXPECT_EQ(platform::no_owners_fault(FILE_PERSISTENT_ACLS | FILE_UNICODE_ON_DISK, L"NTFS"), "");
	for (const wchar_t *kind : {L"FAT32", L"exFAT", L"FAT"}) {
		const std::string fault = platform::no_owners_fault(FILE_UNICODE_ON_DISK, kind);
		EXPECT_EQ(fault.rfind("lies on a " + platform::utf8(kind) + " drive, which keeps no owner or access list", 0),
		          0u) << fault;
	}
	EXPECT_EQ(platform::no_owners_fault(0, L"").rfind("lies on this drive, ", 0), 0u);
}

}  // namespace
