// The search for lame (search.cc) over a model of the system's facts, on every platform: each call of
// them failing in turn, kelpas started as the search chooses, and as wrappers named lame, options
// lines that call lame again and the shell bring them back; never more than the bound.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelpa.h"

namespace {

// The system's errors in the model, one of each kind the search tells apart.
constexpr int gone = 1, forbidden = 2, broken = 3;

enum class Kind : char {
	kelpa,       // kelpa's bytes: the first kelpa, or a copy or link of it
	other_kelpa, // another build of kelpa: other bytes, the same chain
	lame,        // the real lame
	unrunnable,  // there, but not to be run: a file without the right, or a folder named lame
	unreadable,  // kelpa's bytes, run but not read
	wrapper,     // a script or program named lame that runs lame in turn
};

// What a wrapper runs, and with what environment.
struct Wrapper {
	bool by_name = false;  // "lame" along PATH, its own folder left out; else kelpa's file /k/lame by its path
	bool empties = false;  // env -i: the variable and PATH gone
	bool closes = false;   // every descriptor closed too, as a program may (closefrom)
};

// Where the chain also travels on an inherited descriptor, which env -i keeps (POSIX).
#ifdef _WIN32
constexpr bool descriptor_keeps_chain = false;
#else
constexpr bool descriptor_keeps_chain = true;
#endif

// Whether the chain reaches what a wrapper runs.
bool keeps_chain(const Wrapper &wrapper)
{
	return !wrapper.empties || (descriptor_keeps_chain && !wrapper.closes);
}

struct File {
	Kind kind;
	unsigned long long size;
	Wrapper wrapper;
};

// How a kelpa knows its own file: as Windows and Linux's /proc tell it, only through the chain's
// last path (POSIX without /proc), or not at all (with or without its directory).
enum class Knowing : char { itself, by_chain, directory_only, nothing };

// A folder of the model, /dN: holds "lame" as a file, or nothing, or is itself a file (so that
// "/dN/lame" is not there, ENOTDIR).
constexpr int no_lame = -1, not_a_folder = -2;

// A PATH entry as written: absolute, ".", empty (the current folder) or relative to it.
enum class Written : char { absolute, dot, empty, relative };

struct Entry {
	std::size_t folder;
	Written written;
};

struct Layout {
	std::vector<File> files;
	std::vector<int> folders;  // what each /dN holds
	std::vector<Entry> path;
	bool path_unset = false;  // then kelpa searches execvp's default, a shell its own
	std::size_t current = 0;  // the current folder
	int start = 0;  // the first kelpa: -1 for /k/lame (file 0, outside PATH), else a PATH entry
	Knowing knowing = Knowing::itself;
	int later_lames = 0;  // commands of the first kelpa's options line after the first that run lame
	// The chain that the first kelpa inherits: it was reached again within a call that another began.
	std::string inherited;
};

// Where PATH is unset: execvp searches the first folder, a shell the first two (as bash's and
// dash's defaults hold /usr/local/bin where glibc's does not).
const std::size_t exec_default[] = {0};
const std::size_t shell_default[] = {1, 0};

std::string folder(std::size_t n)
{
	return "/d" + std::to_string(n) + "/";
}

std::string written(const Entry &entry)
{
	switch (entry.written) {
	case Written::absolute: return folder(entry.folder).substr(0, folder(entry.folder).size() - 1);
	case Written::dot: return ".";
	case Written::empty: return "";
	case Written::relative: return "../d" + std::to_string(entry.folder);
	}
	return "?";
}

// The identities of files: some contain others as text (1:1 in 11:1, 1:11 and 11:11).
std::string identity(std::size_t file)
{
	return std::string(file % 3 + 1, '1') + ":" + std::string(file / 3 + 1, '1');
}

// The file a path names, or -1.
int file_at(const Layout &layout, const std::string &path)
{
	if (path == "/k/lame")
		return 0;
	for (std::size_t n = 0; n < layout.folders.size(); n++)
		if (path == folder(n) + "lame")
			return layout.folders[n] >= 0 ? layout.folders[n] : -1;
	return -1;
}

// The folders that a search along PATH tries, in order: a written entry names its folder, "." and
// an empty one the current folder.
std::vector<std::size_t> searched(const Layout &layout, bool shell)
{
	std::vector<std::size_t> folders;
	if (layout.path_unset) {
		if (shell)
			folders.assign(std::begin(shell_default), std::end(shell_default));
		else
			folders.assign(std::begin(exec_default), std::end(exec_default));
		return folders;
	}
	for (const Entry &entry : layout.path)
		folders.push_back(entry.written == Written::dot || entry.written == Written::empty ? layout.current
		                                                                                   : entry.folder);
	return folders;
}

std::string start_path(const Layout &layout)
{
	return layout.start < 0 ? "/k/lame" : folder(layout.path[static_cast<std::size_t>(layout.start)].folder) + "lame";
}

const char *kind_name(Kind kind)
{
	switch (kind) {
	case Kind::kelpa: return "kelpa";
	case Kind::other_kelpa: return "other-kelpa";
	case Kind::lame: return "lame";
	case Kind::unrunnable: return "unrunnable";
	case Kind::unreadable: return "unreadable-kelpa";
	case Kind::wrapper: return "wrapper";
	}
	return "?";
}

bool is_kelpa(Kind kind)
{
	return kind == Kind::kelpa || kind == Kind::other_kelpa || kind == Kind::unreadable;
}

// One call of the system's facts made to fail, counted over the whole run of kelpas.
struct Fault {
	long call = -1;  // none
	int error = 0;
};

// The world the search runs in: the layout, the kelpa running now, the fault and the calls so far.
struct World {
	const Layout *layout = nullptr;
	int file = 0;
	std::string program;
	std::string chain;  // the environment variable that the running kelpa inherited
	bool path_unset = false;  // the running kelpa's PATH
	Fault fault;
	long calls = 0;
	bool injected = false;
	std::vector<std::string> names;  // the facts asked for, in order
};

World world;

// Whether this call is the one to fail.
bool fails(const char *name)
{
	world.names.emplace_back(name);
	if (world.calls++ != world.fault.call)
		return false;
	world.injected = true;
	return true;
}

bool same_bytes(Kind one, Kind other)
{
	const auto bytes = [](Kind kind) { return kind == Kind::unreadable ? Kind::kelpa : kind; };
	return bytes(one) == bytes(other);
}

}  // namespace

namespace platform {

std::string inherited_chain()
{
	return world.chain;
}

Access after_failure(int error)
{
	return error == gone ? Access::absent : error == forbidden ? Access::denied : Access::fault;
}

Probe probe(const std::string &path)
{
	Probe probed;
	if (fails("probe")) {
		probed.error = world.fault.error;
		probed.access = after_failure(probed.error);
		return probed;
	}
	const int file = file_at(*world.layout, path);
	if (file < 0) {
		probed.error = gone;
	} else if (world.layout->files[static_cast<std::size_t>(file)].kind == Kind::unrunnable) {
		probed.error = forbidden;
	} else {
		probed.id = identity(static_cast<std::size_t>(file));
		probed.size = world.layout->files[static_cast<std::size_t>(file)].size;
	}
	probed.access = probed.error == 0 ? Access::runnable : after_failure(probed.error);
	return probed;
}

Comparison compare_bytes(const std::string &own, const std::string &candidate)
{
	Comparison comparison;
	if (fails("compare_bytes")) {
		comparison.error = world.fault.error;
		comparison.failed = candidate;
		return comparison;
	}
	const Layout &layout = *world.layout;
	const File &mine = layout.files[static_cast<std::size_t>(file_at(layout, own))];
	const File &theirs = layout.files[static_cast<std::size_t>(file_at(layout, candidate))];
	for (const auto &[file, path] : {std::pair{mine, own}, std::pair{theirs, candidate}})
		if (file.kind == Kind::unreadable) {
			comparison.error = forbidden;
			comparison.failed = path;
			return comparison;
		}
	comparison.same = same_bytes(mine.kind, theirs.kind);
	return comparison;
}

OwnFile own_file(const char *program, const std::string &ran)
{
	OwnFile own;
	const Knowing knowing = world.layout->knowing;
	const std::string path(program);
	if (knowing != Knowing::nothing)
		own.directory = path.substr(0, path.rfind('/') + 1);
	if (fails("own_file")) {
		own.failed = path;
		own.error = world.fault.error;
		return own;
	}
	if (knowing == Knowing::itself || (knowing == Knowing::by_chain && file_at(*world.layout, ran) == world.file)) {
		own.path = knowing == Knowing::itself ? path : ran;
		own.id = identity(static_cast<std::size_t>(world.file));
		own.size = world.layout->files[static_cast<std::size_t>(world.file)].size;
	}
	return own;
}

// As the POSIX platform gives them: each entry made absolute, execvp's default where PATH is unset.
std::vector<std::string> lame_candidates()
{
	Layout layout = *world.layout;
	layout.path_unset = world.path_unset;
	std::vector<std::string> candidates;
	for (const std::size_t n : searched(layout, false))
		candidates.push_back(folder(n) + "lame");
	return candidates;
}

std::vector<std::string> lame_in(const std::string &directory)
{
	return {directory + "lame"};
}

Route route(const Arguments &, const std::string &)
{
	return Route::interpreter;
}

// The model's options lines: plain options, or several commands.
bool plain_parameters(std::string_view text)
{
	return text.find(';') == std::string_view::npos;
}

}  // namespace platform

namespace {

// How a call ended: each process that it started, and the lames that ran.
struct Outcome {
	std::vector<int> lames;  // the real lames that ran, in order
	std::vector<int> errors;  // the faults that kelpas named
	int only_kelpa = 0;
	std::vector<std::string> brought_back;  // the files that kelpas reached again named
	int not_found = 0;
	int bare = 0;  // commands handed to the shell without an absolute path
	int applied = 0;  // kelpas that read the options
	bool endless = false;
	bool wrappers_loop = false;
	int kelpas = 0;  // started
	std::vector<std::string> ran;
};

// What a shell runs for the bare word "lame": its own search, which nothing fails. A wrapper by
// name searches PATH after its own folder's entry, and never its own folder, as one that drops
// itself from PATH does.
std::string shell_lookup(const Layout &layout, bool path_unset, std::size_t wrapper = SIZE_MAX)
{
	Layout as_seen = layout;
	as_seen.path_unset = path_unset;
	const std::vector<std::size_t> folders = searched(as_seen, true);
	auto from = std::find(folders.begin(), folders.end(), wrapper);
	from = from == folders.end() ? folders.begin() : from + 1;
	for (; from != folders.end(); ++from) {
		const int file = layout.folders[*from];
		if (*from != wrapper && file >= 0 && layout.files[static_cast<std::size_t>(file)].kind != Kind::unrunnable)
			return folder(*from) + "lame";
	}
	return {};
}

constexpr int endless = 64;

// A process to start: its file, the chain and PATH it inherits.
struct Start {
	std::string path;
	std::string chain;
	bool path_unset;
};

// One kelpa: its search, and what it starts.
void kelpa_runs(const Layout &layout, const Start &started, std::deque<Start> &next, Outcome &outcome)
{
	world.program = started.path;
	world.chain = started.chain;
	world.path_unset = started.path_unset;
	const bool first = !run_by_kelpa();
	// The first kelpa reads the options; its options line may run lame again. A kelpa reached again
	// hands on the call it got.
	const std::string options = layout.later_lames > 0 ? "-V 2 ; lame" : "-V 2";
	platform::Arguments arguments;
	if (first) {
		arguments.options = &options;
		outcome.applied++;
	} else {
		arguments.before = {"-V", "2"};
	}
	arguments.after = {"in.wav"};
	const platform::Encoder encoder = find_encoder(arguments, world.program.c_str());
	if (encoder.error != 0) {
		outcome.errors.push_back(encoder.error);
		return;
	}
	if (!encoder.brought_back.empty()) {
		outcome.brought_back.push_back(encoder.brought_back);
		return;
	}
	if (encoder.only_kelpa) {
		outcome.only_kelpa++;
		return;
	}
	if (encoder.found.empty()) {
		outcome.not_found++;
		return;
	}
	if (encoder.path.empty() || encoder.path[0] != '/')
		outcome.bare++;
	next.push_back({encoder.path, encoder.chain, started.path_unset});
	// Every command of the line inherits the chain; the shell looks each later lame up itself.
	for (int later = 0; first && later < layout.later_lames; later++)
		next.push_back({shell_lookup(layout, started.path_unset), encoder.chain, started.path_unset});
}

Outcome run(const Layout &layout, Fault fault)
{
	world = World{};
	world.layout = &layout;
	world.fault = fault;
	Outcome outcome;
	std::deque<Start> next{{start_path(layout), layout.inherited, layout.path_unset}};
	for (int processes = 0; !next.empty(); processes++) {
		// Wrappers by name that find one another, with no kelpa between: their own loop.
		if (processes > 4 * endless) {
			outcome.wrappers_loop = true;
			return outcome;
		}
		const Start started = next.front();
		next.pop_front();
		outcome.ran.push_back(started.path);
		world.file = file_at(layout, started.path);
		if (world.file < 0) {
			outcome.not_found++;
			continue;
		}
		const File &file = layout.files[static_cast<std::size_t>(world.file)];
		if (file.kind == Kind::lame) {
			outcome.lames.push_back(world.file);
		} else if (file.kind == Kind::wrapper) {
			const std::size_t own = started.path.find("/d") == 0 ? std::stoul(started.path.substr(2)) : SIZE_MAX;
			const bool unset = started.path_unset || file.wrapper.empties;
			const std::string target = file.wrapper.by_name ? shell_lookup(layout, unset, own) : "/k/lame";
			next.push_front({target, keeps_chain(file.wrapper) ? started.chain : "", unset});
		} else if (++outcome.kelpas > endless) {
			outcome.endless = true;
			return outcome;
		} else {
			kelpa_runs(layout, started, next, outcome);
		}
	}
	return outcome;
}

// Where the chain is kept: the first kelpa, and along each line of the call (the first command and
// each later lame of the options line) two for each file that may run: one from the line, one from
// a kelpa that hands on.
int bound(const Layout &layout)
{
	return (1 + layout.later_lames) * (1 + 2 * static_cast<int>(layout.files.size()));
}

// A wrapper that takes the chain away (the environment emptied, and the descriptors closed where
// they carry it) and brings kelpa back: there kelpa cannot know.
bool blind(const Layout &layout)
{
	return std::any_of(layout.files.begin(), layout.files.end(),
	                   [](const File &f) { return f.kind == Kind::wrapper && !keeps_chain(f.wrapper); });
}

Layout generate(std::mt19937 &random)
{
	const auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
	Layout layout;
	const unsigned long long kelpa_size = 100;
	layout.files.push_back({Kind::kelpa, kelpa_size, {}});
	const int folders = 2 + pick(5);
	for (int n = 0; n < folders; n++) {
		const int choice = pick(10);
		if (choice == 0) {
			layout.folders.push_back(no_lame);
		} else if (choice == 1) {
			layout.folders.push_back(not_a_folder);
		} else if (choice <= 3) {
			// A link: the same file again.
			layout.folders.push_back(pick(static_cast<int>(layout.files.size())));
		} else {
			const Kind kinds[] = {Kind::kelpa,      Kind::other_kelpa, Kind::lame,
			                      Kind::unrunnable, Kind::unreadable,  Kind::wrapper};
			const Kind kind = kinds[pick(6)];
			// Sizes equal to kelpa's, often, so that the bytes are compared.
			const unsigned long long size = kind == Kind::kelpa || kind == Kind::unreadable || pick(2) == 0
			                                        ? kelpa_size
			                                        : 50 + static_cast<unsigned long long>(pick(40));
			layout.folders.push_back(static_cast<int>(layout.files.size()));
			layout.files.push_back({kind, size, {pick(2) == 0, pick(3) == 0, pick(3) == 0}});
		}
	}
	layout.current = static_cast<std::size_t>(pick(folders));
	layout.path_unset = pick(8) == 0;
	for (int entries = 1 + pick(5); entries > 0; entries--)
		layout.path.push_back({static_cast<std::size_t>(pick(folders)), static_cast<Written>(pick(7) % 4)});
	std::vector<int> starts{-1};
	for (std::size_t entry = 0; entry < layout.path.size(); entry++) {
		const int file = file_at(layout, folder(layout.path[entry].folder) + "lame");
		if (file >= 0 && is_kelpa(layout.files[static_cast<std::size_t>(file)].kind))
			starts.push_back(static_cast<int>(entry));
	}
	layout.start = starts[static_cast<std::size_t>(pick(static_cast<int>(starts.size())))];
	layout.knowing = static_cast<Knowing>(pick(4));
	layout.later_lames = pick(3) == 0 ? 1 + pick(2) : 0;
	// One layout in four is reached again: a few of the files, the real lame's among them at times,
	// and the path of one that ran.
	const int files = static_cast<int>(layout.files.size());
	if (pick(4) == 0) {
		for (int named = 1 + pick(3); named > 0; named--)
			layout.inherited += (layout.inherited.empty() ? "" : " ") + identity(static_cast<std::size_t>(pick(files)));
		layout.inherited += "\n" + folder(static_cast<std::size_t>(pick(folders))) + "lame";
	}
	return layout;
}

std::string describe(const Layout &layout)
{
	const char *knowing[] = {"itself", "by-chain", "directory-only", "nothing"};
	std::ostringstream text;
	text << "kelpa knows " << knowing[static_cast<int>(layout.knowing)] << "; ";
	if (!layout.inherited.empty())
		text << "inherits the chain '" << layout.inherited.substr(0, layout.inherited.find('\n')) << "' (ran "
		     << layout.inherited.substr(layout.inherited.find('\n') + 1) << "); ";
	if (layout.later_lames > 0)
		text << "options line with " << layout.later_lames << " later lame; ";
	text << "started as " << start_path(layout) << " in " << folder(layout.current) << "; files:";
	for (std::size_t file = 0; file < layout.files.size(); file++) {
		const File &f = layout.files[file];
		text << " " << file << "=" << kind_name(f.kind) << "(" << f.size << ")";
		if (f.kind == Kind::wrapper)
			text << "[" << (f.wrapper.by_name ? "by name" : "by path") << (f.wrapper.empties ? ", env -i" : "")
			     << (f.wrapper.closes ? ", descriptors closed" : "") << "]";
	}
	text << "; folders:";
	for (std::size_t n = 0; n < layout.folders.size(); n++)
		text << " " << folder(n) << "lame="
		     << (layout.folders[n] == not_a_folder ? "(d is a file)" : std::to_string(layout.folders[n]));
	if (layout.path_unset) {
		text << "; PATH unset";
	} else {
		text << "; PATH=";
		for (std::size_t i = 0; i < layout.path.size(); i++)
			text << (i == 0 ? "" : ":") << written(layout.path[i]);
	}
	return text.str();
}

std::string describe(const Outcome &outcome)
{
	std::ostringstream text;
	text << outcome.kelpas << " kelpas started, " << outcome.applied << " read the options; ran:";
	for (std::size_t i = 0; i < outcome.ran.size() && i < 12; i++)
		text << " " << (outcome.ran[i].empty() ? "(nothing)" : outcome.ran[i]);
	if (outcome.ran.size() > 12)
		text << " ... (" << outcome.ran.size() << " in all)";
	text << "; ended: ";
	if (outcome.endless || outcome.wrappers_loop)
		text << "never";
	text << " lames";
	for (const int lame : outcome.lames)
		text << " " << lame;
	for (const std::string &back : outcome.brought_back)
		text << ", brought back by " << back;
	text << ", errors named " << outcome.errors.size() << ", only kelpa " << outcome.only_kelpa << ", not found "
	     << outcome.not_found;
	return text.str();
}

// The first real lame along PATH, or -1.
int first_real_lame(const Layout &layout)
{
	for (const std::size_t n : searched(layout, false)) {
		const int file = layout.folders[n];
		if (file >= 0 && layout.files[static_cast<std::size_t>(file)].kind == Kind::lame)
			return file;
	}
	return -1;
}

// Why a run breaks the promise, or empty.
std::string judge(const Layout &layout, const Outcome &outcome, const Outcome &unfaulted, Fault fault)
{
	if (outcome.endless)
		return blind(layout) ? "" : "the kelpas never end";
	// Where the environment is emptied, each kelpa brought back begins a call of its own.
	if (blind(layout))
		return {};
	if (outcome.kelpas > bound(layout))
		return "more kelpas started than the bound, " + std::to_string(bound(layout));
	if (outcome.bare > 0)
		return "the shell was handed lame without the path the search chose";
	// Only the first kelpa of a call reads the options, and none in a call begun elsewhere.
	if (outcome.applied > (layout.inherited.empty() ? 1 : 0))
		return "the options were read again within the call";
	// Each lame word of the call ends in one real lame at most, whatever stood between.
	if (static_cast<int>(outcome.lames.size()) > 1 + layout.later_lames)
		return "more real lames ran than the call holds commands";
	// A kelpa that ends a loop names the file that brought it back: never the real lame. (A chain
	// made up elsewhere may name anything.)
	for (const std::string &back : layout.inherited.empty() ? outcome.brought_back : std::vector<std::string>{}) {
		const int file = file_at(layout, back);
		if (file >= 0 && layout.files[static_cast<std::size_t>(file)].kind == Kind::lame)
			return "a kelpa named the real lame " + back + " as what brought it back";
	}
	// Without a fault, in a call begun here along a PATH that kelpa, the shell and wrappers keep, every
	// lame that runs is the first real lame along PATH: nothing else is passed over.
	const bool path_kept = std::none_of(layout.files.begin(), layout.files.end(),
	                                    [](const File &f) { return f.kind == Kind::wrapper && f.wrapper.empties; });
	if (fault.call < 0 && layout.inherited.empty() && !layout.path_unset && path_kept) {
		const int first = first_real_lame(layout);
		// Each lame command of the call, once.
		if (first >= 0 && static_cast<int>(outcome.lames.size()) != 1 + layout.later_lames)
			return std::to_string(outcome.lames.size()) + " real lames ran, not " +
			       std::to_string(1 + layout.later_lames);
		for (const int lame : outcome.lames)
			if (lame != first)
				return "lame " + std::to_string(lame) + " ran, not the first real lame along PATH, " +
				       std::to_string(first);
	}
	// The system failing to say (not "not there", not "denied"): where lame ran without the fault,
	// the same lames, or the fault named.
	if (fault.error == broken && !unfaulted.lames.empty() && outcome.lames != unfaulted.lames &&
	    outcome.errors.empty())
		return "neither the same lames nor the fault named";
	return {};
}

struct Failure {
	std::size_t size = 0;
	int index = 0;
	std::string text;
};

TEST(SearchModel, NeverItselfUnderEveryFault)
{
	const unsigned seed = 20261214;
#ifdef KELPA_EMULATED
	// Under qemu-user the model runs some fifty times slower: the first layouts of the same sequence,
	// for what the architecture may change; the native build runs them all.
	const int layouts = 500;
	std::cout << "[   NOTE   ] the first 500 of the 2000 layouts (under qemu-user): the native build runs them all\n";
#else
	const int layouts = 2000;
#endif
	std::mt19937 random(seed);
	std::vector<Failure> failures;
	long runs = 0;
	int endings[4] = {};  // without a fault: a real lame, an error named, only kelpa, nothing found
	int blind_loops = 0, wrappers = 0, lines = 0, unset = 0, brought_back = 0;
	for (int index = 0; index < layouts; index++) {
		const Layout layout = generate(random);
		const Outcome unfaulted = run(layout, {});
		endings[!unfaulted.lames.empty()                                       ? 0
		        : !unfaulted.errors.empty()                                    ? 1
		        : unfaulted.only_kelpa > 0 || !unfaulted.brought_back.empty() ? 2
		                                                                       : 3]++;
		brought_back += unfaulted.brought_back.empty() ? 0 : 1;
		blind_loops += unfaulted.endless ? 1 : 0;
		wrappers += std::any_of(layout.files.begin(), layout.files.end(),
		                        [](const File &f) { return f.kind == Kind::wrapper; });
		lines += layout.later_lames > 0 ? 1 : 0;
		unset += layout.path_unset ? 1 : 0;
		const auto check = [&](const Outcome &outcome, Fault fault, const std::string &call) {
			runs++;
			const std::string why = judge(layout, outcome, unfaulted, fault);
			if (why.empty())
				return;
			std::ostringstream text;
			text << "seed " << seed << ", layout " << index << ": " << describe(layout) << "\n  fault: " << call
			     << "\n  " << describe(outcome) << "\n  without the fault: " << describe(unfaulted) << "\n  " << why;
			failures.push_back({layout.folders.size() + layout.files.size() + layout.path.size(), index, text.str()});
		};
		check(unfaulted, {}, "none");
		for (const int error : {gone, forbidden, broken}) {
			for (long call = 0;; call++) {
				const Outcome outcome = run(layout, {call, error});
				if (!world.injected)
					break;
				const char *kinds[] = {"", "absent", "denied", "other"};
				check(outcome, {call, error},
				      "call " + std::to_string(call) + " (" + world.names[static_cast<std::size_t>(call)] + ") fails, " +
				              kinds[error]);
			}
		}
	}
	const auto smallest = std::min_element(failures.begin(), failures.end(), [](const Failure &a, const Failure &b) {
		return a.size != b.size ? a.size < b.size : a.index < b.index;
	});
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs failed; the smallest:\n"
	                              << (failures.empty() ? "" : smallest->text);
	// Layouts that end each way, and of each kind, or the property says little.
	for (const int ended : endings)
		EXPECT_GT(ended, 0) << "layouts ending each way without a fault: " << endings[0] << ", " << endings[1]
		                    << ", " << endings[2] << ", " << endings[3];
	EXPECT_GT(wrappers, 0);
	EXPECT_GT(lines, 0);
	EXPECT_GT(unset, 0);
	EXPECT_GT(brought_back, 0);
	std::cout << runs << " runs of " << layouts << " layouts (" << wrappers << " with wrappers, " << lines
	          << " with options lines that call lame, " << unset << " with PATH unset; " << brought_back
	          << " end where a file brings kelpa back and no real lame lies past it); " << blind_loops
	          << " loop through a wrapper that takes the chain away\n";
}

}  // namespace
