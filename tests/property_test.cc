// Properties of kelpa installed in every way, under every failure of the calls it makes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <tuple>
#include <utility>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run.h"

namespace {

// What lies in a scratch directory: a file of kelpa's, a link to one, the stand-in lame, a text.
enum class What : char { kelpa, another_build, link, lame, text };

struct File {
	std::string path;  // relative to the scratch directory
	What what;
	std::string text;  // a text's contents; a link's target, relative to the scratch directory
	fs::perms mode = fs::perms::none;  // none: as created

	File(std::string path_, What what_, std::string text_ = "", fs::perms mode_ = fs::perms::none)
		: path(std::move(path_)), what(what_), text(std::move(text_)), mode(mode_)
	{
	}
};

// One way of installing and starting kelpa.
struct Layout {
	std::string what;
	std::vector<File> files;
	std::string argv0;  // bare, or relative to the scratch directory when it holds a slash
	std::string path;   // PATH, its entries relative to the scratch directory
	Args args;
	int bound;  // the most kelpas that may run: the first, and each kelpa file along the search
	bool refused = false;  // its options file is refused: lame must never get what it holds
	// Where not 0, all lies in folders of long names, so that the path of its first file is this long.
	std::size_t reach = 0;
};

// Folders of long names, to go between a folder and a file so that the file's path is length long.
fs::path long_folders(const fs::path &folder, const fs::path &file, std::size_t length)
{
	const std::size_t short_path = (folder / file).string().size();
	std::size_t left = length > short_path ? length - short_path : 0;  // each name and its slash
	fs::path folders;
	for (int n = 0; left > 0; n++) {
		// Names of 200 at most (a file system takes 255): two share the last 202 to 402.
		const std::size_t take = left > 402 ? 201 : left > 201 ? left / 2 : left;
		folders /= std::string(take - 1, static_cast<char>('a' + n % 26));
		left -= take;
	}
	return folders;
}

// How many of a property's generated layouts to run: all in the plain build; the first of the same
// sequence under qemu-user, where each start of kelpa costs some 30 ms, and under the sanitizers,
// which look for faults of memory in what the plain build runs whole. The test says so.
int layouts_to_run(int all, int emulated, int sanitized)
{
#ifdef KELPA_EMULATED
	const bool under_qemu = true;
#else
	const bool under_qemu = false;
#endif
	const int there = under_qemu ? emulated : kelpa_sanitized() ? sanitized : all;
	if (there < all)
		std::cout << "[   NOTE   ] the first " << there << " of the " << all << " layouts (under "
		          << (under_qemu ? "qemu-user): the native" : "the sanitizers): the plain") << " build runs them all\n";
	return there;
}

// What a run did: how it ended, what lame got, and the programs it started.
struct Result {
	Outcome outcome;
	std::optional<Args> lame;
	int kelpas = 0;
	bool ended = true;
};

class Property : public ::testing::Test {
protected:
	ScratchDir scratch;
	const fs::path &dir = scratch.path();
	fs::path log = dir / "lame.args";
	// Where a layout lies: the scratch directory, or folders of long names in it.
	fs::path base = dir;

	void place(const Layout &setup)
	{
		const std::string &first = setup.files.front().path;
		base = setup.reach == 0 ? dir : dir / long_folders(dir, first, setup.reach);
		if (setup.reach != 0) {
			EXPECT_EQ((base / first).string().size(), setup.reach) << "the scratch directory's path is too long";
		}
	}

	void clear() const
	{
		for (const fs::directory_entry &entry : fs::directory_iterator(dir))
			fs::remove_all(entry.path());
	}

	void lay_out(const Layout &setup) const
	{
		fs::create_directories(base / "work");
		for (const File &f : setup.files) {
			const fs::path target = base / f.path;
			fs::create_directories(target.parent_path());
			switch (f.what) {
			case What::kelpa: fs::copy_file(KELPA, target); break;
			case What::another_build:
				fs::copy_file(KELPA, target);
				std::ofstream(target, std::ios::binary | std::ios::app) << '\n';
				break;
			case What::link: fs::create_symlink(base / f.text, target); break;
			case What::lame: fs::copy_file(FAKE_LAME, target); break;
			case What::text: write_file(target, f.text); break;
			}
			if (f.mode != fs::perms::none)
				fs::permissions(target, f.mode);
		}
	}

	std::string path_value(const std::string &entries) const
	{
		std::string value;
		std::size_t start = 0;
		for (;;) {
			const std::size_t colon = entries.find(':', start);
			const std::string entry = entries.substr(start, colon - start);
			value += entry.empty() || entry[0] == '/' ? entry : (base / entry).string();
			if (colon == std::string::npos)
				return value;
			value += ':';
			start = colon + 1;
		}
	}

	Launch launch(const Layout &setup) const
	{
		Launch l;
		const bool bare = setup.argv0.find('/') == std::string::npos;
		l.argv = concat({bare ? setup.argv0 : (base / setup.argv0).string()}, setup.args);
		l.env = {"PATH=" + path_value(setup.path), "FAKE_LAME_LOG=" + log.string(), "HOME=/nonexistent"};
		l.cwd = base / "work";
		l.own_group = true;
		return l;
	}

	// Runs to the end, or for a few seconds: then a loop is cut short, with all it started.
	Result run_traced(Launch l, const Args &strace) const
	{
		const fs::path trace = dir / "trace", out = dir / "out", err = dir / "err";
		fs::remove(log);
		l.argv = concat(concat({"strace", "-f", "-qq", "-o", trace.string(), "-e", "signal=none"}, strace),
		                concat({"--"}, l.argv));
		// strace looks up a bare argument 0 along PATH, as the caller's exec would.
		l.program = "/usr/bin/strace";
		const pid_t pid = start(l, out, err);
		Result result;
		result.outcome = finish_soon(pid, out, err);
		kill(-pid, SIGKILL);
		result.ended = !result.outcome.killed_by(SIGKILL);
		result.lame = recorded_arguments(log);
		const std::string lines = read_file(trace);
		result.kelpas = static_cast<int>(kelpa_execs(lines, l.cwd).size());
		return result;
	}

	// The files that a trace shows kelpa started from: each successful exec of a file that holds
	// kelpa's bytes (another build's too), strace's own exec of the first included.
	// An exec that another process interrupts strace shows in two lines: "<unfinished ...>", and
	// its end, "<... execve resumed>", under the same process id.
	static std::vector<std::string> kelpa_execs(const std::string &trace, const fs::path &cwd)
	{
		const std::regex started(R"re(^(\d+) +execve\("([^"]*)")re"), resumed(R"re(^(\d+) +<\.\.\. execve resumed)re");
		std::map<std::string, std::string> unfinished;  // by process
		std::vector<std::string> files;
		std::istringstream lines(trace);
		for (std::string line; std::getline(lines, line);) {
			// The test's own code is built without the optimizer, where std::regex is slow: it
			// reads only the lines of execs.
			if (line.find("execve") == std::string::npos)
				continue;
			std::smatch m;
			std::string path;
			if (std::regex_search(line, m, started) && line.find("<unfinished ...>") != std::string::npos)
				unfinished[m[1]] = m[2];
			else if (std::regex_search(line, m, started))
				path = m[2];
			else if (std::regex_search(line, m, resumed) && unfinished.count(m[1]) != 0)
				path = unfinished[m[1]];
			if (path.empty() || line.find(" = 0") == std::string::npos)
				continue;
			const fs::path file = cwd / path;
			if (begins_as_kelpa(file))
				files.push_back(file);
		}
		return files;
	}

	// Whether a file begins with kelpa's bytes. A file is read once while it stays as it was: a
	// layout starts the same files again and again, and kelpa's file is megabytes long.
	static bool begins_as_kelpa(const fs::path &file)
	{
		static const std::string kelpa = read_file(KELPA);
		static std::map<std::tuple<dev_t, ino_t, off_t, long, long>, bool> known;
		struct stat s {};
		if (stat(file.c_str(), &s) != 0)
			return false;
		const auto key = std::make_tuple(s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
		const auto found = known.find(key);
		if (found != known.end())
			return found->second;
		return known[key] = static_cast<std::size_t>(s.st_size) >= kelpa.size() &&
		                    read_file(file).compare(0, kelpa.size(), kelpa) == 0;
	}
};

}  // namespace

namespace {

const Args as_kelpa = {"-b", "192", "in.wav", "out.mp3"}, as_lame = {"-V", "5", "--tt", "Title", "in.wav", "out.mp3"};

// The set-ups that kelpa supports, each with a real lame to find.
const std::vector<Layout> setups = {
	{"own name, its options beside it", {{"tools/kelpa", What::kelpa}, {"tools/kelpa.cfg", What::text, "-V 2\n"},
	 {"bin/lame", What::lame}}, "tools/kelpa", "bin", as_kelpa, 1},
	{"bare name, its options along PATH", {{"tools/kelpa", What::kelpa}, {"tools/kelpa.cfg", What::text, "-V 2\n"},
	 {"bin/lame", What::lame}}, "kelpa", "bin:tools", as_kelpa, 1},
	{"bare name, options here and along PATH", {{"tools/kelpa", What::kelpa},
	 {"work/kelpa.cfg", What::text, "-V 4\n"}, {"tools/kelpa.cfg", What::text, "-V 2\n"}, {"bin/lame", What::lame}},
	 "kelpa", "bin:tools", as_kelpa, 1},
	{"shell syntax", {{"tools/kelpa", What::kelpa}, {"tools/kelpa.cfg", What::text, "-V 2 --tt \"$HOME\" 2>&1\n"},
	 {"bin/lame", What::lame}}, "tools/kelpa", "bin", as_kelpa, 1},
	{"as lame, a copy", {{"first/lame", What::kelpa}, {"first/lame.cfg", What::text, "-V 2\n"},
	 {"bin/lame", What::lame}}, "lame", "first:bin", as_lame, 2},
	{"as lame, a symbolic link", {{"tools/kelpa", What::kelpa}, {"first/lame", What::link, "tools/kelpa"},
	 {"first/lame.cfg", What::text, "-V 2\n"}, {"bin/lame", What::lame}}, "lame", "first:bin", as_lame, 2},
	{"as lame, two copies", {{"first/lame", What::kelpa}, {"second/lame", What::kelpa},
	 {"first/lame.cfg", What::text, "-V 2\n"}, {"bin/lame", What::lame}}, "lame", "first:second:bin", as_lame, 3},
	// Past the first buffer that reads the link to kelpa's file, and links of long targets: the
	// options beside the name it was started by, lame beside the file that the links lead to.
	{"lame beside kelpa, at a long path, reached through a chain of links", {{"tools/kelpa", What::kelpa},
	 {"hop/kelpa", What::link, "tools/kelpa"}, {"links/kelpa", What::link, "hop/kelpa"},
	 {"links/kelpa.cfg", What::text, "-V 2\n"}, {"tools/lame", What::lame}, {"none/.keep", What::text, ""}},
	 "links/kelpa", "none", as_kelpa, 1, false, 300},
	{"an options file that others may write", {{"tools/kelpa", What::kelpa},
	 {"tools/kelpa.cfg", What::text, "-V 2\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
	                                             fs::perms::others_read | fs::perms::others_write},
	 {"bin/lame", What::lame}}, "tools/kelpa", "bin", as_kelpa, 1, true},
	// Near PATH_MAX (4096 on Linux).
	{"lame-v0, lame beside it, at a path of 4000 characters", {{"tools/lame-v0", What::kelpa},
	 {"tools/lame-v0.cfg", What::text, "-V 0\n"}, {"tools/lame", What::lame}, {"none/.keep", What::text, ""}},
	 "tools/lame-v0", "none", as_lame, 1, false, 4000},
};

// The calls kelpa makes to learn about files, and the failures that fit each. (glibc opens and
// looks up with openat and newfstatat, musl with open and stat.)
const std::map<std::string, std::vector<int>> fitting_errors = {
	{"openat", {ENOENT, EACCES, EIO, ENOMEM, EMFILE}},
	{"open", {ENOENT, EACCES, EIO, ENOMEM, EMFILE}},
	{"newfstatat", {ENOENT, EACCES, EIO, ENOMEM, ELOOP}},
	{"stat", {ENOENT, EACCES, EIO, ENOMEM, ELOOP}},
	{"fstat", {EIO, ENOMEM}},
	{"access", {ENOENT, EACCES, EIO, ENOMEM}},
	{"readlink", {ENOENT, EACCES, EIO, EINVAL}},
	{"read", {EIO}},
	{"execve", {ENOENT, EACCES, EIO, ENOMEM}},
};
const std::vector<int> on_descriptor = {EIO, ENOMEM};  // fstat of an open file, by any name

// One call of a trace that a fault can hit: its name and which of its kind it is.
struct Point {
	std::string call;
	int occurrence;
	std::string line;
	bool descriptor;
};

// The calls from kelpa's first look for its options file to its exec of lame or the shell.
std::vector<Point> fault_points(const std::string &trace, const std::vector<std::string> &kelpa_files,
                                const fs::path &cwd)
{
	std::vector<Point> points;
	std::map<std::string, int> seen;
	std::istringstream lines(trace);
	bool started = false;
	const std::regex call(R"(^\d+ +(\w+)\((.*))");
	for (std::string line; std::getline(lines, line);) {
		std::smatch m;
		if (!std::regex_search(line, m, call))
			continue;
		const std::string name = m[1];
		// strace counts the calls it traces: its own exec of the program is done before.
		if (points.empty() && seen.empty() && name == "execve") {
			seen[name] = 0;
			continue;
		}
		const int occurrence = ++seen[name];
		started |= line.find(".cfg") != std::string::npos;
		if (!started || fitting_errors.count(name) == 0)
			continue;
		points.push_back({name, occurrence, line, line.find("AT_EMPTY_PATH") != std::string::npos});
		// lame's exec, or the shell's, ends kelpa's part.
		const std::size_t quote = line.find('"');
		const std::string file = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
		const bool kelpa = std::find(kelpa_files.begin(), kelpa_files.end(), (cwd / file).string()) != kelpa_files.end();
		if (name == "execve" && line.find(" = 0") != std::string::npos && !kelpa)
			break;
	}
	return points;
}

std::string reason(int error)
{
	return std::strerror(error);
}

// The system's reason in musl's words, for kelpa built against it (scripts/zig).
const std::map<int, std::string> musl_reasons = {
	{ENOENT, "No such file or directory"}, {EACCES, "Permission denied"}, {EIO, "I/O error"},
	{ENOMEM, "Out of memory"}, {EMFILE, "No file descriptors available"}, {ELOOP, "Symbolic link loop"},
	{EINVAL, "Invalid argument"},
};

// Whether what kelpa said names the fault: the system's reason in the words of either C library,
// or, for a file that the system says is not there, that lame is missing.
bool names_fault(const std::string &said, int error)
{
	const auto says = [&said](const std::string &what) { return said.find(what) != std::string::npos; };
	return says(reason(error)) || says(musl_reasons.at(error)) ||
	       (error == ENOENT && (says("not found") || says("no real lame")));
}

// Each call that kelpa makes before it starts lame fails in turn, with each error that fits
// it (SQLite's way with I/O errors): kelpa ends, starts no more kelpas than the bound, and
// either lame gets what it gets without the fault (the default options where the options file
// itself could not be read), or kelpa fails with a message that names the fault.
TEST_F(Property, FaultsEndAsWithoutThemOrNameTheFault)
{
	if (kelpa_sanitized())
		GTEST_SKIP() << "LeakSanitizer does not work under ptrace: the faults are tried in the plain build";
#ifdef KELPA_EMULATED
	GTEST_SKIP() << "under qemu-user strace would trace the emulator's calls: the faults are tried natively";
#endif
	if (system("strace -o /dev/null true 2>/dev/null") != 0)
		GTEST_SKIP() << "strace cannot trace here (no ptrace)";
	std::string traced;
	for (const auto &[name, errors] : fitting_errors)
		traced += (traced.empty() ? "trace=" : ",") + name;
	std::vector<std::string> failures;
	int runs = 0;
	for (const Layout &setup : setups) {
		SCOPED_TRACE(setup.what);
		place(setup);
		// The oracles: the run without the fault, without any options file (one that cannot be
		// read gives the default options), and without the first one that the search meets (a
		// fault that says it is not there, or may not be looked at, sends the search on).
		std::size_t options_files = 0;
		const auto run_without = [&](std::size_t drop) {
			Layout layout = setup;
			std::size_t seen = 0;
			layout.files.erase(std::remove_if(layout.files.begin(), layout.files.end(),
			                                  [&](const File &f) {
				                                  return f.path.find(".cfg") != std::string::npos && ++seen <= drop;
			                                  }),
			                   layout.files.end());
			options_files = seen;
			clear();
			lay_out(layout);
			return run_traced(launch(setup), {"-e", traced});
		};
		const Result next = run_without(1), plain = run_without(options_files), baseline = run_without(0);
		ASSERT_TRUE(plain.lame && next.lame);
		if (setup.refused) {
			ASSERT_TRUE(baseline.outcome.exited(2) && !baseline.lame) << baseline.outcome.err;
		} else {
			ASSERT_TRUE(baseline.outcome.exited(0) && baseline.lame) << baseline.outcome.err;
			ASSERT_NE(baseline.lame, plain.lame);
		}
		const std::string trace = read_file(dir / "trace");
		const std::vector<Point> points = fault_points(trace, kelpa_execs(trace, base / "work"), base / "work");
		ASSERT_FALSE(points.empty());
		for (const Point &p : points) {
			const std::vector<int> &errors = p.descriptor ? on_descriptor : fitting_errors.at(p.call);
			for (const int error : errors) {
				// EINVAL says that the name is no link: of a link that the system read, it would be a lie.
				if (p.call == "readlink" && error == EINVAL && p.line.find(" = -1 ") == std::string::npos)
					continue;
				const std::string fault = p.call + " call " + std::to_string(p.occurrence) + " fails with " +
				                          reason(error) + " (" + p.line.substr(0, 160) + ")";
				const Result r = run_traced(launch(setup), {"-e", traced, "-e",
				                                            "inject=" + p.call + ":error=" + std::to_string(error) +
				                                                ":when=" + std::to_string(p.occurrence)});
				runs++;
				const std::string &err = r.outcome.err;
				std::string wrong;
				if (!r.ended)
					wrong = "it did not end";
				else if (r.kelpas > setup.bound)
					wrong = std::to_string(r.kelpas) + " kelpas ran";
				else if (r.lame && r.lame != baseline.lame && r.lame != plain.lame &&
				         !(r.lame == next.lame && (error == ENOENT || error == EACCES)))
					wrong = "lame got " + ::testing::PrintToString(*r.lame);
				else if (r.lame && setup.refused && r.lame != plain.lame)
					wrong = "lame got the refused file's options";
				else if (r.lame && !r.outcome.exited(0))
					wrong = "lame ran, but the status is not lame's";
				else if (!r.lame && (r.outcome.exited(0) || !(names_fault(err, error) || (setup.refused && err == baseline.outcome.err))))
					wrong = "it stopped with: " + err;
				if (!wrong.empty())
					failures.push_back(setup.what + ": " + fault + ": " + wrong);
			}
		}
	}
	EXPECT_GT(runs, 0);
	// Set-ups go from the simplest, calls from the first: the first failure is the smallest.
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " faults broke a promise; the first:\n"
	                              << failures.front();
}

}  // namespace

namespace {

// What a directory along PATH holds.
enum class Entry : char { copy, execute_only, symbolic_link, hard_link, another_build, empty, real_lame };

std::string describe(const std::vector<Entry> &entries, const std::string &argv0, bool other_user)
{
	static const char *const names[] = {"a copy", "an execute-only copy", "a symbolic link", "a hard link",
	                                    "another build", "nothing", "the real lame"};
	std::string text = "PATH:";
	for (const Entry e : entries)
		text += std::string(" [") + names[static_cast<int>(e)] + "]";
	return text + ", started as " + argv0 + (other_user ? ", by another user" : "");
}

// kelpa installed as lame in generated arrangements along PATH (copies, links, other builds,
// execute-only files; started by a bare, relative or absolute name; by its owner or another
// user): the run ends, within the bound; it runs the real lame when one is on PATH, with the
// options of the file that the first kelpa reads; and it never runs the lame of the current
// directory, which the search does not look at.
TEST_F(Property, LayoutsEndWithinTheBoundAndRunTheRealLame)
{
	const unsigned seed = 29;
	std::mt19937 random(seed);
	const bool root = getuid() == 0;
	// Another user runs the programs here: the scratch directory is theirs to enter.
	fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
	                         fs::perms::others_read | fs::perms::others_exec);
	// Which files ran, as strace sees the execs; not where LeakSanitizer or qemu-user stand between.
	bool tracing = system("strace -o /dev/null true 2>/dev/null") == 0 && !kelpa_sanitized();
#ifdef KELPA_EMULATED
	tracing = false;
#endif
	if (!tracing)
		std::cout << "[   NOTE   ] the kelpas that ran are not counted from their execs (strace cannot trace here, or "
		             "not through the sanitizers or qemu-user): the bound is checked by the lines on standard error "
		             "alone\n";
	const bool with_proc = fs::exists("/proc/self/exe");
	const int layouts = layouts_to_run(150, 50, 150);
	std::vector<std::string> failures;
	int as_self = 0;
	for (int n = 0; n < layouts; n++) {
		std::vector<Entry> entries(std::uniform_int_distribution<std::size_t>(1, 4)(random));
		for (Entry &e : entries) {
			e = static_cast<Entry>(std::uniform_int_distribution<int>(0, 6)(random));
#ifdef KELPA_EMULATED
			// qemu-user must read the program it runs, which an execute-only file forbids.
			if (e == Entry::execute_only)
				e = Entry::copy;
#endif
		}
		std::vector<std::size_t> kelpas;
		for (std::size_t i = 0; i < entries.size(); i++)
			if (entries[i] != Entry::empty && entries[i] != Entry::real_lame)
				kelpas.push_back(i);
		if (kelpas.empty())
			continue;
		// Drawn whoever runs the test, so that the sequence is the same for everyone; only root can
		// run a layout as another user.
		const bool for_other_user = random() % 2 == 0, other_user = for_other_user && root;
		as_self += for_other_user && !root ? 1 : 0;
		// Argument 0: bare (the caller's exec searched PATH), relative, absolute, or bare while the
		// caller ran another file by its path (argument 0 is the caller's to choose).
		const std::size_t form = random() % 4, started = kelpas[random() % kelpas.size()];
		clear();
		Layout layout;
		layout.files = {{"tools/kelpa", What::kelpa}, {"work/lame", What::text, "#!/bin/sh\ntouch ../logs/canary\n",
		                                              fs::perms::owner_all | fs::perms::others_exec}};
		// Short, past the first buffer that reads the link to kelpa's file, or near PATH_MAX.
		const std::size_t reaches[] = {0, 0, 300, 4000};
		layout.reach = reaches[random() % std::size(reaches)];
		place(layout);
		std::string path;
		for (std::size_t i = 0; i < entries.size(); i++) {
			const std::string d = "d" + std::to_string(i), lame = d + "/lame";
			path += (i == 0 ? "" : ":") + d;
			layout.files.emplace_back(d + "/.keep", What::text);
			switch (entries[i]) {
			case Entry::copy: layout.files.emplace_back(lame, What::kelpa); break;
			case Entry::execute_only: layout.files.emplace_back(lame, What::kelpa, "", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec); break;
			case Entry::symbolic_link: layout.files.emplace_back(lame, What::link, "tools/kelpa"); break;
			case Entry::hard_link: break;
			case Entry::another_build: layout.files.emplace_back(lame, What::another_build); break;
			case Entry::empty: break;
			case Entry::real_lame: layout.files.emplace_back(lame, What::lame); break;
			}
			if (entries[i] != Entry::empty && entries[i] != Entry::real_lame)
				layout.files.emplace_back(d + "/lame.cfg", What::text, "--tt " + d + "\n");
		}
		lay_out(layout);
		for (std::size_t i = 0; i < entries.size(); i++)
			if (entries[i] == Entry::hard_link)
				fs::create_hard_link(base / "tools/kelpa", base / ("d" + std::to_string(i)) / "lame");
		fs::create_directories(base / "logs");
		fs::permissions(base / "logs", fs::perms::all);
		fs::permissions(base / "work", fs::perms::all);
		// A bare name finds the first options file along PATH; searched for, the first kelpa there.
		const bool bare = form == 0 || form == 3;
		const std::size_t first = form == 0 ? kelpas.front() : started;
		if (form == 0 && std::find(entries.begin(), entries.begin() + static_cast<long>(first), Entry::real_lame) !=
		                     entries.begin() + static_cast<long>(first))
			continue;
		const std::string ran = "d" + std::to_string(first), d = bare ? "d" + std::to_string(kelpas.front()) : ran;
		Launch l;
		l.argv = {bare ? "lame" : form == 1 ? "../" + ran + "/lame" : (base / ran / "lame").string(), "-V", "2",
		          "in.wav", "out.mp3"};
		l.program = base / ran / "lame";
		const fs::path lame_log = base / "logs/lame.args";
		l.env = {"PATH=" + path_value(path), "FAKE_LAME_LOG=" + lame_log.string()};
		l.cwd = base / "work";
		l.own_group = true;
		l.user = other_user ? 65534 : -1;
		const std::string what = describe(entries, l.argv[0] + (form == 3 ? " for " + ran + "/lame" : ""), other_user) +
		                         (layout.reach == 0 ? "" : ", under folders of long names (tools/kelpa " +
		                                                       std::to_string(layout.reach) + " characters long)");
		// Distinct kelpa files along PATH, and the first.
		std::vector<std::pair<dev_t, ino_t>> files;
		for (const std::size_t i : kelpas) {
			struct stat status {};
			stat((base / ("d" + std::to_string(i)) / "lame").c_str(), &status);
			if (std::find(files.begin(), files.end(), std::make_pair(status.st_dev, status.st_ino)) == files.end())
				files.emplace_back(status.st_dev, status.st_ino);
		}
		const long bound = static_cast<long>(files.size()) + 1;
		const fs::path out = base / "logs/out", err = base / "logs/err", trace = base / "logs/trace";
		if (tracing) {
			// bash's exec -a sets argument 0 apart from the file, which strace alone cannot.
			l.argv = concat({"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=execve", "-e", "signal=none",
			                 "/bin/bash", "-c", "exec -a \"$0\" \"$@\"", l.argv[0], l.program.string()},
			                Args(l.argv.begin() + 1, l.argv.end()));
			l.program = "/usr/bin/strace";
		}
		const pid_t pid = start(l, out, err);
		const Outcome o = finish_soon(pid, out, err);
		kill(-pid, SIGKILL);
		const long echoes = std::count(o.err.begin(), o.err.end(), '\n');
		// The kelpa files that ran, each by its identity.
		std::vector<std::pair<dev_t, ino_t>> ran_files;
		for (const std::string &file : kelpa_execs(read_file(trace), l.cwd)) {
			struct stat status {};
			stat(file.c_str(), &status);
			ran_files.emplace_back(status.st_dev, status.st_ino);
		}
		std::vector<std::pair<dev_t, ino_t>> distinct = ran_files;
		std::sort(distinct.begin(), distinct.end());
		distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
		const bool reachable = std::find(entries.begin(), entries.end(), Entry::real_lame) != entries.end();
		const std::optional<Args> got = recorded_arguments(lame_log);
		std::string wrong;
		if (fs::exists(base / "logs/canary"))
			wrong = "it ran the lame of the current directory";
		else if (echoes > bound + 1 || static_cast<long>(ran_files.size()) > bound)
			wrong = std::to_string(ran_files.size()) + " kelpas ran, " + std::to_string(echoes) + " lines on standard error";
		else if (with_proc && distinct.size() < ran_files.size())
			wrong = "a kelpa ran itself, with /proc to know itself by";
		else if (reachable && got != Args{"--tt", d, "in.wav", "out.mp3"})
			wrong = "lame got " + ::testing::PrintToString(got) + ": " + o.err;
		else if (reachable && !o.exited(0))
			wrong = "not lame's status: " + o.err;
		else if (!reachable && (got || !(o.exited(126) || o.exited(127)) || o.err.find("kelpa: ") == std::string::npos))
			wrong = "without a real lame it ended so: " + o.err;
		if (!wrong.empty())
			failures.push_back(what + ": " + wrong + " (seed " + std::to_string(seed) + ", layout " + std::to_string(n) + ")");
	}
	if (as_self > 0)
		std::cout << "[   NOTE   ] " << as_self << " layouts drawn to run as another user ran as this one: only root "
		          << "can change its user\n";
	const auto smallest = std::min_element(failures.begin(), failures.end(),
	                                       [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
	EXPECT_TRUE(failures.empty()) << failures.size() << " layouts failed; the smallest: " << *smallest;
}

}  // namespace

namespace {

// What a directory along PATH holds, for the chain's reach: kelpa, the real lame, or a wrapper
// named lame that runs kelpa by its path, with exec or as a child.
enum class Holds : char { kelpa_copy, kelpa_link, real_lame, nothing, wrapper_exec, wrapper_child };

bool holds_kelpa(Holds h)
{
	return h == Holds::kelpa_copy || h == Holds::kelpa_link;
}

bool holds_wrapper(Holds h)
{
	return h == Holds::wrapper_exec || h == Holds::wrapper_child;
}

// Another command of the options line that runs lame, as the shell reads it.
std::string later_command(std::mt19937 &random, int n)
{
	const std::string tag = "--tt c" + std::to_string(n);
	const std::string calls[] = {
		"lame " + tag + " --version",   // a call that does not encode
		"lame " + tag + " in.wav c" + std::to_string(n) + ".mp3",  // one that encodes
		"lame",                          // lame shows its usage
	};
	const std::string call = calls[random() % 3];
	switch (random() % 5) {
	case 0: return "( " + call + " )";
	case 1: return "{ " + call + "; }";
	case 2: return "x=$(" + call + ")";
	default: return call;
	}
}

// kelpa installed as lame runs an options line of several commands through the shell. Every
// command of the line belongs to the same call: a later "lame" (after ";", "&&", "||", "|", in a
// subshell, a group or a substitution) that finds kelpa again, or a wrapper that brings kelpa back,
// hands its call as it came to the real lame, once. So the real lame runs as the same line does
// run by /bin/sh itself with the real lame first on PATH. Whatever lies in the current folder (a
// lame.cfg or none), every run ends, and the kelpas that ran are the first and, for each later
// lame, those that the PATH leads it through. Lays out kelpa, linked or copied as lame, wrappers
// and the real lame at generated places along PATH.
TEST_F(Property, ChainReachesEveryCommandOfTheLineAndEnds)
{
#ifdef KELPA_EMULATED
	GTEST_SKIP() << "strace counts the kelpas: the chain's reach is tried natively, without the sanitizers";
#endif
	if (kelpa_sanitized())
		GTEST_SKIP() << "strace counts the kelpas: the chain's reach is tried natively, without the sanitizers";
	if (system("strace -o /dev/null true 2>/dev/null") != 0)
		GTEST_SKIP() << "strace cannot trace here (no ptrace)";
	const unsigned seed = 35;
	std::mt19937 random(seed);
	static const char *const connectors[] = {" ; ", " && ", " || ", " | "};
	std::vector<std::pair<std::size_t, std::string>> failures;
	int layouts = 0, without_cfg = 0, with_wrappers = 0;
	for (int index = 0; index < 200; index++) {
		std::vector<Holds> entries(2 + random() % 4);
		for (Holds &e : entries)
			e = static_cast<Holds>(random() % 6);
		std::vector<std::size_t> kelpas, reals;
		for (std::size_t i = 0; i < entries.size(); i++) {
			if (holds_kelpa(entries[i]))
				kelpas.push_back(i);
			else if (entries[i] == Holds::real_lame)
				reals.push_back(i);
		}
		if (kelpas.empty() || reals.empty())
			continue;
		const std::size_t started = kelpas[random() % kelpas.size()];
		std::string line = "--tt first";
		for (int n = 1, commands = 1 + static_cast<int>(random() % 3); n <= commands; n++)
			line += connectors[random() % 4] + later_command(random, n);
		line += std::string(connectors[random() % 4]) + "lame --tt last";
		const bool cfg_here = random() % 2 == 0;

		clear();
		Layout layout;
		// A wrapper runs this kelpa by its path; it reads as lame by that name.
		layout.files = {{"tools/kelpa", What::kelpa}, {"tools/lame", What::link, "tools/kelpa"}};
		// Options that a kelpa reached again must never read.
		if (cfg_here)
			layout.files.emplace_back("work/lame.cfg", What::text, "--tt here\n");
		std::string path;
		for (std::size_t i = 0; i < entries.size(); i++) {
			const std::string d = "d" + std::to_string(i);
			path += (i == 0 ? "" : ":") + d;
			layout.files.emplace_back(d + "/.keep", What::text);
			const std::string by_path = (dir / "tools/lame").string();
			if (entries[i] == Holds::kelpa_copy)
				layout.files.emplace_back(d + "/lame", What::kelpa);
			else if (entries[i] == Holds::kelpa_link)
				layout.files.emplace_back(d + "/lame", What::link, "tools/kelpa");
			else if (entries[i] == Holds::real_lame)
				layout.files.emplace_back(d + "/lame", What::lame);
			else if (entries[i] == Holds::wrapper_exec)
				layout.files.emplace_back(d + "/lame", What::text, "#!/bin/sh\nexec '" + by_path + "' \"$@\"\n",
				                          fs::perms(0755));
			else if (entries[i] == Holds::wrapper_child)
				layout.files.emplace_back(d + "/lame", What::text, "#!/bin/sh\n'" + by_path + "' \"$@\"\n",
				                          fs::perms(0755));
		}
		const fs::path first = dir / ("d" + std::to_string(started)) / "lame";
		layout.files.emplace_back("d" + std::to_string(started) + "/lame.cfg", What::text, line + "\n");
		// The oracle's PATH finds the real lame first.
		layout.files.emplace_back("oracle/lame", What::link,
		                          "d" + std::to_string(reals.front()) + "/lame");
		lay_out(layout);
		const fs::path real = dir / ("d" + std::to_string(reals.front())) / "lame";
		const std::string status = random() % 3 == 0 ? "1" : "0";
		layouts++;
		without_cfg += cfg_here ? 0 : 1;
		with_wrappers += std::any_of(entries.begin(), entries.end(), holds_wrapper) ? 1 : 0;

		// kelpa, and the oracle: the shell given the line with the real lame first, found first.
		std::vector<std::string> runs[2];
		int kelpas_ran[2] = {0, 0};
		bool ended[2] = {true, true};
		std::string said[2];
		for (const bool through_kelpa : {true, false}) {
			const fs::path trace = dir / "trace", execs = dir / "execs", out = dir / "out", err = dir / "err";
			fs::remove(trace);
			Launch l;
			l.program = "/usr/bin/strace";
			l.argv = {"strace", "-f", "-qq", "-o", execs.string(), "-e", "trace=execve", "-e", "signal=none"};
			if (through_kelpa)
				l.argv = concat(l.argv, {first.string(), "in.wav", "out.mp3"});
			else
				l.argv = concat(l.argv, {"/bin/sh", "-c", real.string() + " " + line + " in.wav out.mp3"});
			l.env = {"PATH=" + path_value(through_kelpa ? path : "oracle:" + path), "FAKE_LAME_TRACE=" + trace.string(),
			         "FAKE_LAME_EXIT=" + status, "HOME=/nonexistent"};
			l.cwd = dir / "work";
			l.own_group = true;
			const int k = through_kelpa ? 0 : 1;
			const pid_t pid = start(l, out, err);
			const Outcome o = finish_soon(pid, out, err);
			ended[k] = !o.killed_by(SIGKILL);
			kill(-pid, SIGKILL);
			std::istringstream lines(read_file(trace));
			for (std::string run; std::getline(lines, run);)
				runs[k].push_back(run);
			// A pipeline's commands run side by side.
			std::sort(runs[k].begin(), runs[k].end());
			kelpas_ran[k] = static_cast<int>(kelpa_execs(read_file(execs), l.cwd).size());
			said[k] = o.err;
		}
		// Each later lame that the shell ran passes through the kelpas ahead of the real lame on PATH;
		// a wrapper brings kelpa back twice at most (once from the line, once from a kelpa that hands on).
		const int later = static_cast<int>(runs[1].size()) - 1;
		int ahead = 0, wrappers = 0;
		for (std::size_t i = 0; i < reals.front(); i++) {
			ahead += holds_kelpa(entries[i]) ? 1 : 0;
			wrappers += holds_wrapper(entries[i]) ? 1 : 0;
		}
		const int fewest = 1 + (ahead > 0 ? later : 0);
		const int most = 1 + (later + 1) * (ahead + 2 * wrappers);
		std::string wrong;
		if (!ended[0])
			wrong = "kelpa's run never ended: " + std::to_string(kelpas_ran[0]) + " kelpas ran";
		else if (runs[0] != runs[1])
			wrong = "lame ran so:\n" + ::testing::PrintToString(runs[0]) + "\nand from the shell itself:\n" +
			        ::testing::PrintToString(runs[1]);
		else if (wrappers == 0 && kelpas_ran[0] != fewest)
			wrong = std::to_string(kelpas_ran[0]) + " kelpas ran, not " + std::to_string(fewest);
		else if (kelpas_ran[0] < fewest || kelpas_ran[0] > most)
			wrong = std::to_string(kelpas_ran[0]) + " kelpas ran, not between " + std::to_string(fewest) + " and " +
			        std::to_string(most);
		if (wrong.empty())
			continue;
		std::string layout_text = "PATH:";
		static const char *const names[] = {"a copy", "a link", "the real lame", "nothing", "a wrapper that execs kelpa",
		                                    "a wrapper that runs kelpa as a child"};
		for (std::size_t i = 0; i < entries.size(); i++)
			layout_text += std::string(" [") + names[static_cast<int>(entries[i])] + (i == started ? ", started" : "") + "]";
		std::ostringstream failure;
		failure << "seed " << seed << ", case " << index << ": " << layout_text << "; lame " << status
		        << (cfg_here ? "; a lame.cfg here" : "; no lame.cfg here") << "; options line: " << line << "\n"
		        << wrong << "\nkelpa said: " << said[0];
		failures.emplace_back(line.size() + entries.size(), failure.str());
	}
	// The smallest: the shortest line, along the shortest PATH.
	EXPECT_TRUE(failures.empty()) << failures.size() << " cases failed; the smallest:\n"
	                              << std::min_element(failures.begin(), failures.end())->second;
	// Layouts of each kind, or the property says little.
	EXPECT_GT(without_cfg, 0);
	EXPECT_GT(with_wrappers, 0);
	EXPECT_GT(layouts - without_cfg, 0);
	std::cout << layouts << " layouts, " << without_cfg << " without a lame.cfg here, " << with_wrappers
	          << " with wrappers\n";
}

// A group's members as the group and user databases have them: listed by name, or with it for
// their primary group.
std::vector<uid_t> group_members(gid_t group)
{
	std::vector<uid_t> members;
	const struct group *entry = getgrgid(group);
	if (entry == nullptr)
		return members;
	std::vector<std::string> listed;
	for (char *const *name = entry->gr_mem; *name != nullptr; name++)
		listed.emplace_back(*name);
	setpwent();
	while (const struct passwd *account = getpwent())
		if (account->pw_gid == group || std::find(listed.begin(), listed.end(), account->pw_name) != listed.end())
			members.push_back(account->pw_uid);
	endpwent();
	return members;
}

// What work answers, asked in a child of this test that runs as the user, with the user's own
// groups (none for one the system does not know): the system judges each of its calls as it would
// any program of that user's. Nothing when the child cannot become the user.
std::optional<std::string> as_user(uid_t user, const std::function<std::string()> &work)
{
	const struct passwd *account = getpwuid(user);
	const gid_t group = account != nullptr ? account->pw_gid : static_cast<gid_t>(user);
	std::vector<gid_t> groups;
	if (account != nullptr) {
		int count = 16;
		groups.resize(static_cast<std::size_t>(count));
		while (getgrouplist(account->pw_name, group, groups.data(), &count) == -1)
			groups.resize(static_cast<std::size_t>(count));
		groups.resize(static_cast<std::size_t>(count));
	}
	int answer[2];
	if (pipe(answer) != 0)
		return std::nullopt;
	const pid_t pid = fork();
	if (pid == 0) {
		close(answer[0]);
		// Dumpable again, as after an exec: the child reaches folders through its own /proc/self/fd.
		if (setgroups(groups.size(), groups.data()) != 0 || setresgid(group, group, group) != 0 ||
		    setresuid(user, user, user) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0 || chdir("/") != 0)
			_exit(1);
		const std::string said = work();
		_exit(write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
	}
	close(answer[1]);
	std::string said;
	char buffer[256];
	for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) != 0;) {
		if (got > 0)
			said.append(buffer, static_cast<std::size_t>(got));
		else if (errno != EINTR)
			break;
	}
	close(answer[0]);
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return std::nullopt;
	return said;
}

// Trust as a property, with the system as the oracle, asked both ways. Generated layouts of the
// folders that hold kelpa and its options file (and, for a link, the folder the link leads to):
// owners root or nobody; groups root's own, nogroup (nobody's and others'), staff (no one's),
// ssl-cert (a group that lists a user), bin (another user's private group), those that the system
// has; modes with and without group and others' write and the sticky bit; access lists that let
// nobody or a group read only, or write; the options file a link of root's or nobody's, by an
// absolute or a relative path; a line with shell syntax or a plain one. The other users are
// nobody and a member of each of those groups, each run with its own groups. kelpa's folder has a
// short name or one of 250 characters (its path then longer than the first buffer that reads it);
// a link's target is padded with "./" to lengths about that buffer's and near PATH_MAX.
// kelpa finds the file beside it, started by its path, or, started by bare name, in the current
// folder: its own (trusted as the file beside it) or another, x, where anyone may have left it.
// Where kelpa trusts a line with shell syntax, none of them may change what kelpa reads: write the
// file, change the mode of the file or of a folder on the way, or move an entry on the way aside.
// Where kelpa refuses it, one of them must be able to, or the refusal names a group that holds no
// user, which the manual names as refused on purpose. A line with shell syntax from another
// current folder is refused, for where it lies unless others may write the file itself. A plain
// line is refused exactly where a user of no group of the file's may write the file itself; a
// refused line never reaches lame.
TEST_F(Property, TrustedOnlyWhereNoOtherUserCanChangeIt)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to give files to nobody and to act as nobody";
	if (system("command -v setfacl >/dev/null") != 0)
		GTEST_SKIP() << "setfacl (acl) is not installed";
	constexpr uid_t nobody = 65534;
	// A user of no group that any file here has: what the others' mode bits and entries let.
	constexpr uid_t stranger = 65533;
	const unsigned seed = 2026;
	std::mt19937 random(seed);
	const auto pick = [&random](const auto &from) { return from[random() % std::size(from)]; };
	// nobody must be able to reach what it would change: the scratch directory is root's, 0755.
	ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
	const fs::path bin = dir / "bin";
	const mode_t folder_modes[] = {0755, 0711, 0775, 0777, 01777, 01775, 0700};
	// (A sticky bit means nothing on a file: the file stays as writable as its mode says.)
	const mode_t file_modes[] = {0644, 0664, 0666, 0600, 0640, 01666, 01664};
	std::vector<gid_t> groups;
	std::vector<uid_t> others = {nobody};
	std::map<std::string, bool> memberless;  // the groups a refusal may name, and whether they hold no user
	for (const char *name : {"root", "nogroup", "staff", "ssl-cert", "bin"}) {
		const struct group *entry = getgrnam(name);
		if (entry == nullptr)
			continue;
		groups.push_back(entry->gr_gid);
		const std::vector<uid_t> members = group_members(entry->gr_gid);
		memberless[name] = members.empty();
		const auto other = std::find_if(members.begin(), members.end(), [](uid_t u) { return u != 0; });
		if (other != members.end() && std::find(others.begin(), others.end(), *other) == others.end())
			others.push_back(*other);
	}
	if (groups.size() < 2 || groups[1] != 65534)
		GTEST_SKIP() << "no group nogroup (65534), nobody's";
	std::vector<std::string> folder_entries = {"u:nobody:rwx", "u:nobody:rx", "g:nogroup:rwx", "g:nogroup:rx"};
	std::vector<std::string> file_entries = {"u:nobody:rw", "u:nobody:r", "g:nogroup:rw", "g:nogroup:r"};
	if (memberless.count("staff") != 0) {
		folder_entries.emplace_back("g:staff:rwx");
		file_entries.emplace_back("g:staff:rw");
	}
	const int layouts = layouts_to_run(1000, 150, 300);
	// What a user can do to change what kelpa reads at cfg: the first way that works, nothing when
	// none does. Each folder on the way is given with the entry it holds there, as the system
	// resolves the path. The user reaches each through a descriptor (the system checks a call
	// through it against the file itself): one opened before a folder further up was closed to
	// them, or a hard link made then, reaches it still.
	const auto changes = [&](uid_t user, const fs::path &cfg) -> std::optional<std::string> {
		std::vector<int> opened;
		const auto reach = [&opened](const fs::path &path) {
			opened.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
			return opened.back();
		};
		const int file = reach(fs::canonical(cfg));
		std::vector<std::pair<int, std::string>> ways;
		for (const fs::path &path : {cfg, fs::canonical(cfg)}) {
			fs::path folder = "/";
			for (const fs::path &name : path.relative_path()) {
				ways.emplace_back(reach(folder), name.string());
				folder /= name;
			}
		}
		std::optional<std::string> by;
		if (std::find(opened.begin(), opened.end(), -1) == opened.end())
			by = as_user(user, [&]() -> std::string {
				const std::string reopened = "/proc/self/fd/" + std::to_string(file);
				const int written = open(reopened.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
				if (written >= 0)
					return "writes the file";
				struct stat info {};
				if (fstat(file, &info) == 0 && fchmod(file, info.st_mode | S_IWUSR) == 0)
					return "owns the file";
				for (const auto &[folder, name] : ways) {
					if (fstat(folder, &info) == 0 && fchmod(folder, info.st_mode | S_IWUSR) == 0)
						return "owns the folder of " + name;
					if (renameat(folder, name.c_str(), folder, ".moved") == 0)
						return "moves " + name + " aside";
				}
				return "";
			});
		for (const int fd : opened)
			if (fd != -1)
				close(fd);
		return by;
	};
	// The oracle must reach the layouts (a private TMPDIR would hide them from nobody) and see a
	// file that anyone may write for what it is, or its silence would judge nothing.
	{
		if (as_user(nobody, [&] { return chdir(dir.c_str()) == 0 ? "reached" : ""; }) != "reached")
			GTEST_SKIP() << "nobody cannot reach " << dir << " (a private TMPDIR?): the oracle could judge nothing";
		const fs::path control = dir / "control.cfg";
		write_file(control, "-V 2\n");
		ASSERT_EQ(chmod(control.c_str(), 0666), 0);
		for (const uid_t user : {nobody, stranger}) {
			const std::optional<std::string> seen = changes(user, control);
			ASSERT_EQ(seen, "writes the file") << "the oracle does not see that user " << user
			                                   << " may write a file of mode 0666";
		}
		fs::remove(control);
	}
	// Where kelpa finds its options file.
	enum class Found : char { beside, own_folder, current_folder };
	const std::string long_name(250, 'u');
	std::vector<std::string> failures;
	std::size_t trusted = 0, refused_by_the_oracle = 0, refused_on_purpose = 0, in_current = 0;
	for (int index = 0; index < layouts; index++) {
		for (const char *made : {"t", "x", "work", "bin"})
			fs::remove_all(dir / made);
		const std::string u = random() % 4 == 0 ? long_name : "u";
		const fs::path kelpa_folder = dir / "t" / u;
		fs::create_directories(kelpa_folder);
		fs::create_directories(dir / "x");
		fs::create_directories(dir / "work");
		fs::create_directories(bin);
		fs::copy_file(FAKE_LAME, bin / "lame");
		fs::copy_file(KELPA, kelpa_folder / "kelpa");
		const int drawn_place = static_cast<int>(random() % 4);
		const Found found = drawn_place < 2 ? Found::beside : drawn_place == 2 ? Found::own_folder : Found::current_folder;
		std::string layout = u == "u" ? "" : "U: u named with 250 characters; ";
		layout += found == Found::beside ? "" : found == Found::own_folder ? "in its own current folder; " : "in the current folder x; ";
		const auto shown = [&](const fs::path &at) {
			const std::string relative = at.lexically_relative(dir).string();
			return u == "u" ? relative : std::regex_replace(relative, std::regex(long_name), "U");
		};
		const auto acl = [&](const fs::path &at, const std::string &entry) {
			Launch l;
			l.program = "/usr/bin/setfacl";
			l.argv = {"setfacl", "-m", entry, at.string()};
			l.cwd = dir;
			return run(l, dir).exited(0);
		};
		// Each holder as an administrator would leave it (root's, 0755 or 0644), or, one time in
		// three, drawn anew: most layouts then differ from a trusted one in a holder or two.
		const auto own = [&](const fs::path &at, bool folder) {
			const bool drawn = random() % 3 == 0;
			const uid_t owner = drawn && random() % 4 == 0 ? nobody : 0;
			const gid_t group = drawn && random() % 2 == 0 ? pick(groups) : 0;
			const mode_t mode = !drawn ? (folder ? 0755 : 0644) : folder ? pick(folder_modes) : pick(file_modes);
			const std::string entry = drawn && random() % 3 == 0 ? pick(folder ? folder_entries : file_entries) : "";
			char text[96];
			std::snprintf(text, sizeof text, " %o %s:%s%s%s; ", static_cast<unsigned>(mode),
			              owner == 0 ? "root" : "nobody", getgrgid(group)->gr_name, entry.empty() ? "" : " +", entry.c_str());
			layout += shown(at) + text;
			return chown(at.c_str(), owner, group) == 0 && chmod(at.c_str(), mode) == 0 && (entry.empty() || acl(at, entry));
		};
		const bool plain = random() % 4 == 0;
		const std::string line = plain ? "-V 2 --tt plain\n" : "--tt \"$(echo by the shell)\"\n";
		layout += plain ? "a plain line; " : "";
		// The options file in kelpa's folder, or in x; a link there leads to the other.
		const bool in_x = found == Found::current_folder;
		const fs::path cfg = (in_x ? dir / "x" : kelpa_folder) / "kelpa.cfg";
		const bool linked = random() % 3 == 0;
		fs::path file = cfg;
		if (linked) {
			file = in_x ? dir / "t" / "real.cfg" : dir / "x" / "real.cfg";
			write_file(file, line);
			const bool relative = random() % 2 == 0;
			// "./" pads the target without changing where it leads: past the length of a first
			// buffer, or near the longest that a link holds.
			const std::size_t lengths[] = {0, 256, 257, 4000};
			const std::size_t length = pick(lengths);
			const std::string way = relative ? (in_x ? "../t/" : "../../x/") : file.parent_path().string() + "/";
			std::string target = way;
			while (target.size() + sizeof "real.cfg" - 1 < length)
				target += target.size() + sizeof "real.cfg" < length ? "./" : "/";
			target += "real.cfg";
			fs::create_symlink(target, cfg);
			const uid_t link_owner = random() % 4 == 0 ? nobody : 0;
			layout += "link " + (relative ? way : "/" + shown(file.parent_path()) + "/") + "real.cfg (" +
			          std::to_string(target.size()) + " characters) of " + (link_owner == 0 ? "root" : "nobody") + "; ";
			ASSERT_EQ(lchown(cfg.c_str(), link_owner, 0), 0);
		} else {
			write_file(cfg, line);
		}
		bool laid = own(file, false);
		for (const fs::path &folder : {dir / "t", kelpa_folder, dir / "x"})
			laid = own(folder, true) && laid;
		ASSERT_TRUE(laid) << layout;
		fs::remove(log);
		// By its path from a folder that holds no options file, or by bare name from the folder that does.
		Launch k;
		k.program = kelpa_folder / "kelpa";
		k.argv = {found == Found::beside ? k.program.string() : "kelpa", "in.wav"};
		k.env = {"PATH=" + kelpa_folder.string() + ":" + bin.string() + ":/usr/bin:/bin", "FAKE_LAME_LOG=" + log.string()};
		k.cwd = found == Found::beside ? dir / "work" : cfg.parent_path();
		const Outcome kelpa = run(k, dir);
		const std::string at = "layout " + std::to_string(index) + ": " + layout;
		if (!kelpa.exited(0) && !kelpa.exited(2)) {
			failures.push_back(at + "kelpa ended otherwise: " + kelpa.err);
			continue;
		}
		// A refusal names the options file; a run that trusted it gave lame what the shell made of it.
		if (kelpa.exited(2) && kelpa.err.find("kelpa.cfg") == std::string::npos) {
			failures.push_back(at + "refused, naming no options file: " + kelpa.err);
			continue;
		}
		const std::optional<std::vector<std::string>> got = recorded_arguments(log);
		if (kelpa.exited(0) &&
		    (!got || std::find(got->begin(), got->end(), plain ? "plain" : "by the shell") == got->end())) {
			failures.push_back(at + "lame did not get the line's reading");
			continue;
		}
		if (kelpa.exited(2) && got) {
			failures.push_back(at + "refused, yet lame ran");
			continue;
		}
		// Another current folder: shell syntax is never run, and only the others' write to the
		// file itself is a reason besides where it lies.
		const bool held_as_current = found == Found::current_folder && !plain;
		if (held_as_current) {
			in_current++;
			const std::optional<std::string> by = changes(stranger, cfg);
			const bool others_write = by == "writes the file";
			if (!by)
				failures.push_back(at + "the oracle failed: it could not open a folder on the way, or act as user " +
				                   std::to_string(stranger));
			else if (kelpa.exited(0))
				failures.push_back(at + "kelpa ran shell syntax from a current folder not its own");
			else if (!others_write && kelpa.err.find("shell syntax in the current directory's kelpa.cfg") == std::string::npos)
				failures.push_back(at + "refused for another reason than where it lies: " + kelpa.err);
			continue;
		}
		// Who may change what kelpa reads, by the system's own answer.
		std::string changed;
		for (const uid_t user : plain ? std::vector<uid_t>{stranger} : others) {
			const std::optional<std::string> by = changes(user, cfg);
			if (!by) {
				failures.push_back(at + "the oracle failed: it could not open a folder on the way, or act as user " +
				                   std::to_string(user));
				break;
			}
			// For a plain line only the file itself counts.
			if (!by->empty() && (!plain || *by == "writes the file")) {
				changed = "user " + std::to_string(user) + " " + *by;
				break;
			}
		}
		if (kelpa.exited(0)) {
			trusted++;
			if (!changed.empty())
				failures.push_back(at + "kelpa trusted it, but " + changed);
			continue;
		}
		if (!changed.empty()) {
			refused_by_the_oracle++;
			continue;
		}
		// Refused with no one able to change anything: only for a group that holds no user.
		const std::size_t named = kelpa.err.find("the group ");
		const std::string group = named == std::string::npos ? "" :
		                          kelpa.err.substr(named + 10, kelpa.err.find_first_of(" ,)", named + 10) - named - 10);
		if (!plain && kelpa.err.find("(which holds no user") != std::string::npos && memberless.count(group) != 0 &&
		    memberless[group]) {
			refused_on_purpose++;
			continue;
		}
		failures.push_back(at + "kelpa refused it, but no other user can change it: " + kelpa.err);
	}
	std::cout << trusted << " of " << layouts << " layouts trusted, " << refused_by_the_oracle
	          << " refused where another user may change them, " << refused_on_purpose
	          << " refused for a group that holds no user, " << in_current
	          << " with shell syntax in a current folder not kelpa's own\n";
	// Most layouts trusted, or the property would try little.
	EXPECT_GT(trusted * 4, static_cast<std::size_t>(layouts));
	EXPECT_GT(in_current, 0U);
	EXPECT_TRUE(failures.empty()) << failures.size() << " layouts failed (seed " << seed << "); the smallest:\n"
	                              << *std::min_element(failures.begin(), failures.end(),
	                                                   [](const std::string &a, const std::string &b) {
		                                                   return a.size() < b.size();
	                                                   });
}

}  // namespace
