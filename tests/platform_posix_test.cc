// Unit tests of the POSIX layer: splitting the program path, protecting names for /bin/sh, trusting the options file.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kelpa.h"
#include "posix.h"
#include "support.h"

namespace {

struct Split {
	const char *path;
	const char *directory;
	const char *base;
};

TEST(SplitPath, DirectoryAndBaseName)
{
	const Split cases[] = {
		{"kelpa", "", "kelpa"},
		{"./kelpa", "./", "kelpa"},
		{"/usr/local/bin/kelpa", "/usr/local/bin/", "kelpa"},
		{"tools/a.b.exe", "tools/", "a.b"},
		{"my.dir/kelpa", "my.dir/", "kelpa"},
		{"dir/", "dir/", ""},
		{".kelpa", "", ""},
		{"", "", ""},
	};
	for (const Split &c : cases) {
		SCOPED_TRACE(c.path);
		const platform::PathParts parts = platform::split_path(c.path);
		EXPECT_EQ(parts.directory, c.directory);
		EXPECT_EQ(parts.base, c.base);
	}
}

struct Naming {
	const char *path;
	const char *name;
};

// The name kelpa was started under, as the system compares file names: exactly.
TEST(ProgramName, AsTheSystemComparesNames)
{
	const Naming cases[] = {
		{"lame", "lame"}, {"/usr/local/bin/lame", "lame"}, {"./lame-v0", "lame-v0"}, {"bin/lame/", ""},
		{"LAME", "LAME"}, {"lame.exe", "lame.exe"}, {"/opt/lame/kelpa", "kelpa"}, {"", ""},
	};
	for (const Naming &c : cases)
		EXPECT_EQ(platform::program_name(c.path), c.name) << c.path;
}

struct Quoting {
	std::string name;
	std::string quoted;
};

TEST(AppendQuoted, PlainNamesStandOthersAreSingleQuoted)
{
	const Quoting cases[] = {
		{"in.wav", "in.wav"},
		{"/music/A-Z_09@%+=:,./x.mp3", "/music/A-Z_09@%+=:,./x.mp3"},
		{"", "''"},
		{"my song.wav", "'my song.wav'"},
		{"it's", "'it'\\''s'"},
		{"''", "''\\'''\\'''"},
		{"$(x)`y`;&|<>*?~#!\\\"", "'$(x)`y`;&|<>*?~#!\\\"'"},
		{"a\nb", "'a\nb'"},
		{"Bj\xC3\xB6rk", "'Bj\xC3\xB6rk'"},
	};
	for (const Quoting &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(platform::unquotable(c.name), nullptr);
		std::string command = "lame ";
		platform::append_quoted(command, c.name);
		EXPECT_EQ(command, "lame " + c.quoted);
	}
}

// The names follow the options as "$@": they must land as arguments of a command, after its
// command word, and never as a command word, a redirection's target, or inside what the line
// leaves open. How shells read quotes differently ($'...', nesting) no longer matters: the names
// are not in the script, so a quote that one shell reads as open only makes the script fail.
TEST(ParametersFault, NamesMustLandAsArgumentsOfACommand)
{
	const char *const sound[] = {
		"--alt-preset standard", "--tt 'a \"b\" c'", "--tt \"it's\"", "--tt it\\'s", "--tt \"a \\\" b\"",
		"--tt 'a\\'", "--tt `date`", "--tt \"$(date '+%F')\"", "--tc $(echo a) ${x:-b} ${#y}",
		"-V2 a#b --tt '# c' \\#", "-V2 2>/dev/null </dev/null", "-V2 2>&1", "-V2 2>&-", "-V2 >o\t",
		"--tt '>' \\>", "--tt [a] [!a] x[1] x[ \"[\" '[' \\[", "--tt $'x\\'", "--tt \"${x:-\"a'\"}\"",
		"--tt \"$(echo '`')\"", "-V 2 ! time x=1 { if", "-V 2; lame -V 0", "-V 2 && echo done",
		"-V 2 | tee log", "-V 2 || x=1 y[2]=3 echo", "-V 2; ! time -p lame", "-V 2; 2>x lame",
		"-V 2; { lame; }; lame", "-V 2; if true; then lame; fi; lame", "-V 2; for x in a; do :; done; lame",
		"-V 2; x=(a b) lame", "-V 2 & lame", "-V 2 <<-EOF",
	};
	const std::pair<const char *, const char *> refused[] = {
		{"-V 2;", "after \";\""}, {"-V 2 ;\t", "after \";\""}, {"-V 2 &", "after \"&\""},
		{"-V 2 &&", "after \"&&\""}, {"-V 2 ||", "after \"||\""}, {"-V 2 |", "after \"|\""},
		{"-V 2 |&", "after \"|&\""}, {"-V 2;;", "after \";;\""}, {"-V 2; !", "after \"!\""},
		{"-V 2; time", "after \"time\""}, {"-V 2; time -p", "after \"-p\""}, {"-V 2; ! time", "after \"time\""},
		{"-V 2; coproc", "after \"coproc\""}, {"-V 2; noglob", "after \"noglob\""},
		{"-V 2; x=1", "after an assignment"}, {"-V 2; x[1]=", "after an assignment"},
		{"-V 2; x+=1", "after an assignment"}, {"-V 2 && x=1 y=2", "after an assignment"},
		{"-V 2; 2>x", "after \";\""}, {"-V 2; {fd}>x", "after \";\""}, {"-V 2; >x", "after \";\""},
		{"-V 2; x=(a b)", "after \")\""}, {"-V 2; (lame)", "after \")\""}, {"(lame -V 2)", "after \")\""},
		{"a)", "after \")\""}, {"-V 2; { lame; }", "after \"}\""}, {"-V 2; if", "without its \"fi\""},
		{"-V 2; if true; then lame", "without its \"fi\""}, {"-V 2; { lame", "without its \"}\""},
		{"-V 2; for x in", "without its \"done\""}, {"-V 2; case x in", "without its \"esac\""},
		{"-V 2 >", "target (>)"}, {"-V 2 2> \t", "target (>)"}, {"-V 2 >>", "target (>>)"},
		{"-V 2 <", "target (<)"}, {"-V 2 <>", "target (<>)"}, {"-V 2 >|", "target (>|)"},
		{"-V 2 >&", "target (>&)"}, {"-V 2 1>&", "target (>&)"}, {"-V 2 >&2 >&", "target (>&)"},
		{"-V 2 <&", "target (<&)"}, {"-V 2 <<", "target (<<)"}, {"-V 2 <<-", "target (<<-)"},
		{"-V 2 &>", "target (&>)"}, {"-V 2 <<<", "target (<<<)"}, {"-V 2; time >", "target (>)"},
		{"--tt 'a", "single quote"}, {"--tt 'a'\\''", "single quote"}, {"--tt \"a", "double quote"},
		{"--tt \"a\\\"", "double quote"}, {"--tt `date", "backquote"}, {"--tt \"`\"", "backquote"},
		{"--tt `echo '`'", "single quote"}, {"--tt $(date", "substitution"}, {"--tt \"$(date\"", "double quote"},
		{"${x", "brace"}, {"${x:-'}", "single quote"}, {"(-V2", "parenthesis"}, {"-V 2 \\", "escape"},
		{"-V2 #", "comment"}, {"-V2 # note", "comment"}, {"-V2;#", "comment"}, {"$(echo #)", "comment"},
		{"`echo #", "backquote"},
	};
	for (const char *text : sound)
		EXPECT_EQ(platform::parameters_fault(text), "") << text;
	for (const auto &[text, where] : refused)
		EXPECT_NE(platform::parameters_fault(text).find(where), std::string::npos)
			<< text << ": " << platform::parameters_fault(text);
}

// Through the shell the names are not in the script at all: it ends in "$@", and the shell reads
// them as its positional parameters.
TEST(EncoderCommand, NamesAreTheShellsPositionalParameters)
{
	const std::string options = "-V 2 >/dev/null; lame";
	const platform::Arguments arguments{{"--tt", "a b"}, &options, {"$(touch x)", "a'b.mp3"}};
	EXPECT_EQ(encoder_command(platform::Encoder{}, arguments), "lame --tt 'a b' -V 2 >/dev/null; lame \"$@\"");
}

// Plain options run without the shell, and are all a kelpa.cfg in the current directory may hold.
TEST(PlainParameters, WordsThatNoShellExpands)
{
	const char *const plain[] = {
		"--alt-preset standard", "  -V 2\t", "--tt \"My Title\" --tc 'ripped: 100% (no cue)'",
		"--tt=a\"b c\"d", "--tt '' \"\"", "--tt \"it's\" --ta 'say \"hi\" $x `y` \\'",
		"-b 320 -q 0 --resample 44.1 --tg=Rock,Pop @x +y :z", "--tt \"Bj\xC3\xB6rk\"", "",
	};
	const char *const not_plain[] = {
		"-V 2; x", "-V 2 >x", "--tt $HOME", "--tt \"$HOME\"", "--tt `x`", "--tt \"`x`\"",
		"--tt a\\ b", "--tt \"a\\\"\"", "--tt ~", "--tt *", "--tt a?", "--tt [a]", "--tt {a,b}",
		"-V2 #x", "--tt 'open", "--tt \"open", "--tt Bj\xC3\xB6rk", "-V 2 & x", "-V 2 | x", "(-V 2)",
		"--tt a!b", "--tt a^b", "--tt \"a\" \\", "-V\r2",
	};
	for (const char *text : plain)
		EXPECT_TRUE(platform::plain_parameters(text)) << text;
	for (const char *text : not_plain)
		EXPECT_FALSE(platform::plain_parameters(text)) << text;
}

struct Group {
	const char *what;
	platform::GroupMembers members;
	bool owners_own;
};

// Debian's rule for StrictModes: a group that may write is harmless when it holds the owner alone.
TEST(PrivateGroup, HoldsTheOwnerAndNoOneElse)
{
	const Group cases[] = {
		{"the owner's primary group", {{}, {1000}}, true},
		{"listed with the owner alone", {{"ann"}, {}}, true},
		{"both", {{"ann"}, {1000}}, true},
		{"no member at all", {{}, {}}, false},
		{"another's primary group too", {{}, {1000, 1001}}, false},
		{"another listed", {{"ann", "bob"}, {1000}}, false},
		{"another's primary group alone", {{}, {1001}}, false},
		{"someone else listed alone", {{"bob"}, {}}, false},
	};
	for (const Group &c : cases)
		EXPECT_EQ(platform::private_group(c.members, 1000, "ann"), c.owners_own) << c.what;
}

struct Holding {
	const char *what;
	platform::Held kind;
	uid_t owner;
	gid_t group;
	mode_t mode;
	const char *fault;  // its start; empty when trusted
	std::vector<platform::AccessEntry> access_list = {};
	std::string open_folder = {};  // a link's: why others may write its sticky folder
};

// Run as nobody (65534): who besides nobody and root may change the file or a folder. Group 0 holds
// root alone; 4242424 is no group at all.
TEST(HolderFault, OnlyTheUserAndRootMayChangeIt)
{
	constexpr platform::Held F = platform::Held::file, D = platform::Held::folder, L = platform::Held::link;
	constexpr platform::AccessTag U = platform::AccessTag::user, G = platform::AccessTag::group,
	                              O = platform::AccessTag::owning_group, M = platform::AccessTag::mask;
	const Holding cases[] = {
		{"the user's file", F, 65534, 4242424, 0644, ""},
		{"root's file", F, 0, 0, 0444, ""},
		{"root's file, group root may write", F, 0, 0, 0664, ""},
		{"another user's file", F, 1, 0, 0644, "owned by "},
		{"another user's, even read-only", F, 1, 0, 0400, "owned by "},
		{"others may write", F, 65534, 0, 0602, "other users may write"},
		{"sticky is no help to a file", F, 65534, 0, 01666, "other users may write"},
		{"a group of no one may write", F, 65534, 4242424, 0620, "the group 4242424 may write"},
		{"root's group may write to nobody's file", F, 65534, 0, 0620, "the group root may write"},
		{"the user's folder", D, 65534, 0, 0755, ""},
		{"root's folder", D, 0, 0, 0755, ""},
		{"another user's folder", D, 1, 0, 0755, "its folder /x is owned by "},
		{"others may change the folder", D, 0, 0, 0777, "its folder /x may be changed by others"},
		{"others may change it, sticky", D, 0, 0, 01777, ""},
		{"a group of no one may change it", D, 0, 4242424, 0775, "its folder /x may be changed by the group"},
		{"a group of no one, sticky", D, 0, 4242424, 01775, ""},
		{"another user's sticky folder", D, 1, 0, 01777, "its folder /x is owned by "},
		{"a link owned by root", L, 0, 0, 0777, ""},
		{"the user's link", L, 65534, 0, 0777, ""},
		{"another user's link, kept by its folder", L, 1, 0, 0777, ""},
		{"another user's link, in a sticky folder that a group of no one may write", L, 1, 0, 0777,
		 "its link /x is owned by daemon, who may remove it from its sticky folder and put another in its place, as its "
		 "folder / may be changed by the group staff (which holds no user, but set-group-id programs may write with it); "
		 "refused until you or root own the link (as root: chown -h root /x)", {},
		 "its folder / may be changed by the group staff (which holds no user, but set-group-id programs may write with "
		 "it), who may put another file in its place; refused until it may not (chmod g-w /)"},
		{"another user's link, in a sticky folder that others may write", L, 1, 0, 0777,
		 "its link /x is owned by daemon, who may remove it from its sticky folder and put another in its place, as its "
		 "folder / may be changed by others; refused", {},
		 "its folder / may be changed by others, who may put another file in its place; refused until they may not "
		 "(chmod o-w /, or chmod +t / as /tmp has it)"},
		// Access lists: the entries besides the owner's and others', which the mode bits show.
		{"a named user may write", F, 65534, 0, 0664, "its access list (ACL) lets the user bin write", {{U, 6, 2}, {M, 6, 0}}},
		{"a named user may change the folder", D, 0, 0, 0775, "its folder /x's access list (ACL) lets the user bin change", {{U, 7, 2}, {M, 7, 0}}},
		{"a named user may read only", D, 0, 0, 0775, "", {{U, 5, 65534}, {U, 5, 2}, {M, 7, 0}}},
		{"a named user's write the mask takes away", F, 65534, 0, 0644, "", {{U, 6, 2}, {M, 4, 0}}},
		{"the owner, root and the user named", F, 65534, 0, 0664, "", {{U, 6, 65534}, {U, 6, 0}, {M, 6, 0}}},
		{"a named group of root alone", D, 0, 0, 0775, "", {{G, 7, 0}, {M, 7, 0}}},
		{"a named group of no one", D, 0, 0, 0775, "its folder /x's access list (ACL) lets the group 4242424 change", {{G, 7, 4242424}, {M, 7, 0}}},
		{"the owning group of no one", F, 65534, 4242424, 0664, "its access list (ACL) lets the group 4242424", {{O, 6, 0}, {M, 6, 0}}},
		{"the owning group may read only", F, 65534, 4242424, 0664, "", {{O, 4, 0}, {U, 4, 2}, {M, 6, 0}}},
		{"an entry of an unknown kind", F, 65534, 0, 0664, "its access list (ACL) lets someone", {{platform::AccessTag{0x40}, 6, 0}, {M, 6, 0}}},
		{"an access list on a sticky folder", D, 0, 0, 01775, "", {{U, 7, 2}, {M, 7, 0}}},
		{"an access list, but others may write", F, 65534, 0, 0666, "other users may write", {{U, 4, 2}, {M, 6, 0}}},
	};
	for (const Holding &c : cases) {
		SCOPED_TRACE(c.what);
		struct stat info {};
		info.st_uid = c.owner;
		info.st_gid = c.group;
		info.st_mode = c.mode | (c.kind == D ? S_IFDIR : c.kind == L ? S_IFLNK : S_IFREG);
		const std::string fault = platform::holder_fault({"/x", info, c.kind, c.access_list, false, c.open_folder}, 65534);
		EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
		EXPECT_EQ(fault.empty(), *c.fault == '\0') << fault;
	}
}

// Linux's form of an access list, as setfacl leaves it in system.posix_acl_access.
TEST(AccessEntries, ReadsLinuxsForm)
{
	using namespace std::string_literals;
	const std::string list = "\x02\0\0\0"s "\x01\0\x07\0\xff\xff\xff\xff"s "\x02\0\x05\0\xfe\xff\0\0"s;
	const auto entries = platform::access_entries(list);
	ASSERT_TRUE(entries);
	ASSERT_EQ(entries->size(), 2u);
	EXPECT_EQ((*entries)[1].tag, platform::AccessTag::user);
	EXPECT_EQ((*entries)[1].perm, 5u);
	EXPECT_EQ((*entries)[1].id, 65534u);
	for (const std::string &bad : {""s, "\x01\0\0\0"s, list.substr(0, 9), "\x02\0\0"s})
		EXPECT_FALSE(platform::access_entries(bad)) << ::testing::PrintToString(bad);
}

// Every options line of up to four symbols over a letter and what sh reads specially around
// plain words (blanks, quotes of both kinds, backslashes, a dollar, a backquote): where the plain
// reading takes a line, its words are the ones the real /bin/sh gives it. All lines go to one
// shell, each through eval in a subshell of its own.
TEST(PlainParameters, EveryShortLineSplitsAsTheShellSplitsIt)
{
	const char symbols[] = {'a', ' ', '\t', '"', '\'', '\\', '$', '`'};
	std::vector<std::string> lines = {""};
	for (std::size_t from = 0; from < lines.size() && lines[from].size() < 4; from++)
		for (const char symbol : symbols)
			lines.push_back(lines[from] + symbol);
	std::vector<std::string> plain;
	std::string script;
	for (const std::string &line : lines) {
		if (!platform::plain_words(line))
			continue;
		plain.push_back(line);
		std::string quoted;
		for (const char c : line)
			quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
		script += "l='" + quoted + "'; ( eval \"set -- $l\" && for w do printf '%s\\001' \"$w\"; done ); printf '\\002'\n";
	}
	const fs::path dir = fs::temp_directory_path() / ("kelpa-plain-" + std::to_string(getpid()));
	fs::create_directories(dir);
	write_file(dir / "lines.sh", script);
	ASSERT_EQ(std::system(("cd '" + dir.string() + "' && /bin/sh lines.sh >words 2>/dev/null").c_str()), 0);
	const std::string words = read_file(dir / "words");
	fs::remove_all(dir);
	std::vector<std::string> failures;
	std::size_t start = 0;
	for (const std::string &line : plain) {
		const std::size_t end = words.find('\002', start);
		const std::string by_shell = words.substr(start, end - start);
		start = end == std::string::npos ? end : end + 1;
		std::string by_kelpa;
		const std::optional<std::vector<std::string>> read = platform::plain_words(line);
		for (const std::string &word : *read)
			by_kelpa += word + '\001';
		if (by_kelpa != by_shell)
			failures.push_back(::testing::PrintToString(line) + ": kelpa reads " + ::testing::PrintToString(by_kelpa) +
			                   ", sh " + ::testing::PrintToString(by_shell) + " (words end in \\001)");
	}
	EXPECT_GT(plain.size(), 100u);
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << plain.size() << " plain lines split otherwise; the first: "
	                              << failures.front();
}

// PATH set for one test, and put back.
struct PathSet {
	std::string before;
	bool was_set;
	explicit PathSet(const char *value) : was_set(std::getenv("PATH") != nullptr)
	{
		if (was_set)
			before = std::getenv("PATH");
		if (value != nullptr)
			setenv("PATH", value, 1);
		else
			unsetenv("PATH");
	}
	~PathSet()
	{
		if (was_set)
			setenv("PATH", before.c_str(), 1);
		else
			unsetenv("PATH");
	}
	PathSet(const PathSet &) = delete;
	PathSet &operator=(const PathSet &) = delete;
};

struct Candidates {
	const char *path;  // null: unset; "@" stands for the current directory
	std::vector<std::string> files;
};

// The shell is given the file that the search chose, and must not look it up again: every
// candidate is absolute, whatever PATH says ("." and empty entries, an empty one at the end,
// relative ones); where PATH is unset, what execvp searches (confstr's default path).
TEST(PathCandidates, AbsoluteWhateverPathSays)
{
	std::string system_path(confstr(_CS_PATH, nullptr, 0), '\0');
	ASSERT_GT(confstr(_CS_PATH, system_path.data(), system_path.size()), 0u);
	system_path.pop_back();
	std::vector<std::string> by_default;
	for (const std::string &entry : platform::path_entries(system_path))
		by_default.push_back(entry + "/lame");
	const Candidates cases[] = {
		{"/a:/b/", {"/a/lame", "/b/lame"}},
		{".:/a", {"@/lame", "/a/lame"}},
		{"/a:", {"/a/lame", "@/lame"}},
		{":/a", {"@/lame", "/a/lame"}},
		{"bin:../up", {"@/bin/lame", "@/../up/lame"}},
		{"", {"@/lame"}},
		{nullptr, by_default},
	};
	const std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
	ASSERT_NE(current, nullptr);
	for (const Candidates &c : cases) {
		SCOPED_TRACE(c.path != nullptr ? c.path : "(unset)");
		const PathSet set(c.path);
		std::vector<std::string> expected = c.files;
		for (std::string &file : expected)
			if (file[0] == '@')
				file.replace(0, 1, current.get());
		EXPECT_EQ(platform::lame_candidates(), expected);
	}
}

}  // namespace
