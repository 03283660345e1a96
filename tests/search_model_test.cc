// The search for lame (search.cc) over a model of the system's facts, on every platform: each call of
// them failing in turn, kelpas started as the search chooses, never more than its bound.
#include <algorithm>
#include <cstddef>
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
	unrunnable,  // there, but not to be run
	unreadable,  // kelpa's bytes, run but not read
};

struct File {
	Kind kind;
	unsigned long long size;
};

// How a kelpa knows its own file: as Windows and Linux's /proc tell it, only through the chain's
// last path (POSIX without /proc), or not at all (with or without its directory).
enum class Knowing : char { itself, by_chain, directory_only, nothing };

struct Layout {
	std::vector<File> files;
	std::vector<int> path;  // one directory per PATH entry, holding "lame" as that file, or -1
	int start = 0;  // the first kelpa: -1 for /k/lame (file 0, outside PATH), else a PATH entry
	Knowing knowing = Knowing::itself;
	// Where kelpa hands on no chain of its own: POSIX drops the one it inherited, Windows leaves it.
	bool keeps_inherited = false;
	// The chain that the first kelpa inherits from what started it (another command of an options
	// line, a program that a kelpa ran), naming last a file other than its own; or none.
	std::string inherited;
};

std::string directory(std::size_t entry)
{
	return "/d" + std::to_string(entry) + "/";
}

std::string start_path(const Layout &layout)
{
	return layout.start < 0 ? "/k/lame" : directory(static_cast<std::size_t>(layout.start)) + "lame";
}

// The file a path names, or -1.
int file_at(const Layout &layout, const std::string &path)
{
	if (path == "/k/lame")
		return 0;
	for (std::size_t entry = 0; entry < layout.path.size(); entry++)
		if (path == directory(entry) + "lame")
			return layout.path[entry];
	return -1;
}

const char *kind_name(Kind kind)
{
	switch (kind) {
	case Kind::kelpa: return "kelpa";
	case Kind::other_kelpa: return "other-kelpa";
	case Kind::lame: return "lame";
	case Kind::unrunnable: return "unrunnable";
	case Kind::unreadable: return "unreadable-kelpa";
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

std::string environment_value(const char *name)
{
	return std::string(name) == chain_variable ? world.chain : std::string();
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
		probed.id = "1:" + std::to_string(file);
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
		own.id = "1:" + std::to_string(world.file);
		own.size = world.layout->files[static_cast<std::size_t>(world.file)].size;
	}
	return own;
}

std::vector<std::string> lame_candidates()
{
	std::vector<std::string> candidates;
	for (std::size_t entry = 0; entry < world.layout->path.size(); entry++)
		candidates.push_back(directory(entry) + "lame");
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

}  // namespace platform

namespace {

// How a run of kelpas ended.
struct Outcome {
	int lame = -1;         // the real lame that ran
	int error = 0;         // the fault that a kelpa named
	bool only_kelpa = false;
	bool not_found = false;  // the interpreter found nothing for the bare word
	bool endless = false;
	int kelpas = 0;        // started
	std::vector<std::string> ran;
};

// What the interpreter runs for the bare word "lame": its own search, which nothing fails.
std::string interpreter_lookup(const Layout &layout)
{
	for (std::size_t entry = 0; entry < layout.path.size(); entry++) {
		const int file = layout.path[entry];
		if (file >= 0 && layout.files[static_cast<std::size_t>(file)].kind != Kind::unrunnable)
			return directory(entry) + "lame";
	}
	return {};
}

constexpr int endless = 64;

Outcome run(const Layout &layout, Fault fault)
{
	world = World{};
	world.layout = &layout;
	world.fault = fault;
	world.chain = layout.inherited;
	Outcome outcome;
	std::string next = start_path(layout);
	const std::string options = "-V 2";
	platform::Arguments arguments;
	arguments.options = &options;
	arguments.after = {"in.wav"};
	for (;;) {
		outcome.ran.push_back(next);
		world.file = file_at(layout, next);
		if (layout.files[static_cast<std::size_t>(world.file)].kind == Kind::lame) {
			outcome.lame = world.file;
			return outcome;
		}
		if (++outcome.kelpas > endless) {
			outcome.endless = true;
			return outcome;
		}
		world.program = next;
		const platform::Encoder encoder = find_encoder(arguments, world.program.c_str());
		if (encoder.error != 0) {
			outcome.error = encoder.error;
			return outcome;
		}
		if (encoder.only_kelpa) {
			outcome.only_kelpa = true;
			return outcome;
		}
		next = encoder.path.empty() ? interpreter_lookup(layout) : encoder.path;
		if (next.empty()) {
			outcome.not_found = true;
			return outcome;
		}
		if (!encoder.chain.empty() || !layout.keeps_inherited)
			world.chain = encoder.chain;
	}
}

// At most the first kelpa and one for each distinct file that the searches pass: kelpa files, or
// with the system's answers differing from the interpreter's, any file they run.
int bound(const Layout &layout)
{
	std::set<int> files;
	for (const int file : layout.path)
		if (file >= 0 && is_kelpa(layout.files[static_cast<std::size_t>(file)].kind))
			files.insert(file);
	if (layout.start < 0)
		files.insert(0);
	return 1 + static_cast<int>(files.size());
}

Layout generate(std::mt19937 &random)
{
	const auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
	Layout layout;
	const unsigned long long kelpa_size = 100;
	layout.files.push_back({Kind::kelpa, kelpa_size});
	const int entries = 1 + pick(5);
	for (int entry = 0; entry < entries; entry++) {
		const int choice = pick(8);
		if (choice == 0) {
			layout.path.push_back(-1);
		} else if (choice <= 2) {
			// A link: the same file again.
			layout.path.push_back(pick(static_cast<int>(layout.files.size())));
		} else {
			const Kind kinds[] = {Kind::kelpa, Kind::other_kelpa, Kind::lame, Kind::unrunnable, Kind::unreadable};
			const Kind kind = kinds[pick(5)];
			// Sizes equal to kelpa's, often, so that the bytes are compared.
			const unsigned long long size = kind == Kind::kelpa || kind == Kind::unreadable || pick(2) == 0
			                                        ? kelpa_size
			                                        : 50 + static_cast<unsigned long long>(pick(40));
			layout.path.push_back(static_cast<int>(layout.files.size()));
			layout.files.push_back({kind, size});
		}
	}
	std::vector<int> starts{-1};
	for (int entry = 0; entry < entries; entry++) {
		const int file = layout.path[static_cast<std::size_t>(entry)];
		if (file >= 0 && is_kelpa(layout.files[static_cast<std::size_t>(file)].kind))
			starts.push_back(entry);
	}
	layout.start = starts[static_cast<std::size_t>(pick(static_cast<int>(starts.size())))];
	layout.knowing = static_cast<Knowing>(pick(4));
	layout.keeps_inherited = pick(2) == 0;
	// One layout in three starts in another command's chain: a few of the files, the real lame's
	// among them at times, then one that is not the first kelpa's, and the path of one that ran.
	const int first = file_at(layout, start_path(layout));
	const int files = static_cast<int>(layout.files.size());
	if (files > 1 && pick(3) == 0) {
		for (int named = pick(3); named > 0; named--)
			layout.inherited += "1:" + std::to_string(pick(files)) + " ";
		int last = pick(files);
		if (last == first)
			last = (last + 1) % files;
		layout.inherited += "1:" + std::to_string(last) + "\n" + directory(static_cast<std::size_t>(pick(entries))) + "lame";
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
	text
	     << (layout.keeps_inherited ? "keeps" : "drops") << " the chain it inherits where it finds no lame; started as " << start_path(layout)
	     << "; files:";
	for (std::size_t file = 0; file < layout.files.size(); file++)
		text << " " << file << "=" << kind_name(layout.files[file].kind) << "(" << layout.files[file].size << ")";
	text << "; PATH:";
	for (std::size_t entry = 0; entry < layout.path.size(); entry++)
		text << " " << directory(entry) << "lame=" << layout.path[entry];
	return text.str();
}

std::string describe(const Outcome &outcome)
{
	std::ostringstream text;
	text << outcome.kelpas << " kelpas started, ran:";
	for (const std::string &path : outcome.ran)
		text << " " << path;
	text << "; ended: ";
	if (outcome.endless)
		text << "never";
	else if (outcome.lame >= 0)
		text << "the real lame, file " << outcome.lame;
	else if (outcome.error != 0)
		text << "a kelpa named error " << outcome.error;
	else if (outcome.only_kelpa)
		text << "only kelpa found";
	else
		text << "lame not found";
	return text.str();
}

// Why a run breaks the promise, or empty.
std::string judge(const Layout &layout, const Outcome &outcome, const Outcome &unfaulted, Fault fault)
{
	if (outcome.endless)
		return "the kelpas never end";
	// A file that seems absent or denied to kelpa alone, the interpreter not told so, may lead a
	// kelpa to leave the bare word to the interpreter, which runs a file other than the one that the
	// chain names last: the kelpa there starts a chain of its own. With one such answer, once.
	const bool one_sided = fault.error == gone || fault.error == forbidden;
	const int most = bound(layout) * (one_sided ? 2 : 1);
	if (outcome.kelpas > most)
		return "more kelpas started than the bound, " + std::to_string(most);
	// The system failing to say (not "not there", not "denied"): the same lame, or the fault named.
	// (Not where another command's chain is inherited: a kelpa that the fault keeps from knowing
	// itself takes that chain as it comes, as the bound needs.)
	if (fault.error == broken && layout.inherited.empty() && unfaulted.lame >= 0 && outcome.lame != unfaulted.lame &&
	    outcome.error != broken)
		return "neither the same lame (file " + std::to_string(unfaulted.lame) + ") nor the fault named";
	return {};
}

struct Failure {
	std::size_t entries = 0;
	int index = 0;
	std::string text;
};

TEST(SearchModel, NeverItselfUnderEveryFault)
{
	const unsigned seed = 20261213;
	const int layouts = 1500;
	std::mt19937 random(seed);
	std::vector<Failure> failures;
	long runs = 0;
	int endings[4] = {};  // without a fault: the real lame, an error named, only kelpa, nothing found
	for (int index = 0; index < layouts; index++) {
		const Layout layout = generate(random);
		const Outcome unfaulted = run(layout, {});
		endings[unfaulted.lame >= 0 ? 0 : unfaulted.error != 0 ? 1 : unfaulted.only_kelpa ? 2 : 3]++;
		const auto check = [&](const Outcome &outcome, Fault fault, const std::string &call) {
			runs++;
			const std::string why = judge(layout, outcome, unfaulted, fault);
			if (why.empty())
				return;
			std::ostringstream text;
			text << "seed " << seed << ", layout " << index << ": " << describe(layout) << "\n  fault: " << call
			     << "\n  " << describe(outcome) << "\n  without the fault: " << describe(unfaulted) << "\n  " << why;
			failures.push_back({layout.path.size() + layout.files.size(), index, text.str()});
		};
		check(unfaulted, {}, "none");
		// A kelpa that knows its own file takes no part in a chain that names another last: it runs
		// as if started afresh.
		if (!layout.inherited.empty() && layout.knowing == Knowing::itself) {
			Layout afresh = layout;
			afresh.inherited.clear();
			const Outcome clean = run(afresh, {});
			if (unfaulted.ran != clean.ran || unfaulted.lame != clean.lame || unfaulted.error != clean.error ||
			    unfaulted.only_kelpa != clean.only_kelpa)
				failures.push_back({layout.path.size() + layout.files.size(), index,
				                    "seed " + std::to_string(seed) + ", layout " + std::to_string(index) + ": " +
				                            describe(layout) + "\n  " + describe(unfaulted) +
				                            "\n  started afresh: " + describe(clean) +
				                            "\n  the inherited chain changed the run"});
		}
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
		return a.entries != b.entries ? a.entries < b.entries : a.index < b.index;
	});
	EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs failed; the smallest:\n"
	                              << (failures.empty() ? "" : smallest->text);
	// Layouts that end each way, or the property says little.
	for (const int ended : endings)
		EXPECT_GT(ended, 0) << "layouts ending each way without a fault: " << endings[0] << ", " << endings[1]
		                    << ", " << endings[2] << ", " << endings[3];
	std::cout << runs << " runs of " << layouts << " layouts\n";
}

}  // namespace
