// kelpa: the search for lame, on every platform. It looks for lame where the command interpreter
// would look, and passes over kelpa itself.
//
// Why: kelpa may be installed under the name lame. Then a search for "lame" can find kelpa, and
// kelpa would run itself, again and again. kelpa must never do that. This comment says how it
// keeps that promise; the code below follows it.
//
// Terms.
// - A call: a program other than kelpa runs kelpa. The call is that kelpa, everything it starts,
//   everything those start, and so on.
// - A line of a call: one path down it, each program started by the one before.
// - An identity: which file a file is (device and inode on POSIX, volume and index on Windows).
//   The system gives it without the file being read.
// - The chain: the list of kelpas in a call, by identity. It travels in the environment variable
//   KELPA_CHAIN (chain.h). It is how the kelpas of a call know one another.
// - A candidate: a file that the search looks at, one that "lame" could run.
// - To hand on a call: to pass the arguments that kelpa got to the real lame, unchanged.
//
// How the chain grows. The first kelpa of a call finds no chain. It reads the options and runs
// lame. Every kelpa hands everything it starts the chain it got, with its own file added. Where it
// does not know its own file it adds "?", so that the chain is never empty once a call began.
// "Everything it starts" means every command of an options line, not only the first: a later lame
// there belongs to the same call. A kelpa that runs one program (plain options, or a call it hands
// on) adds that program's file to the chain too. A kelpa that runs an options line through the
// shell does not: a later lame on that line may be the real lame, which the first command ran.
//
// A kelpa that finds a chain was reached again. Something stood between, whatever it was: a
// wrapper named lame (a script, a program, a batch file; run by kelpa's path or by name; with
// exec or as a child), or a later command of an options line. Such a kelpa does not read the
// options again. It hands on the call it got, as it came.
//
// What no kelpa runs: a file anywhere in its chain. A wrapper is in the chain as the file that
// the kelpa before ran as lame, so the kelpa that the wrapper brings back does not run it again.
// Nor does a kelpa run its own bytes under another name, or a file whose identity cannot be told.
//
// The bound, which is why a call ends. Each kelpa runs one file, never one in its chain. Only the
// first kelpa of a call runs an options line. Every kelpa after it hands on a call, so the file it
// runs joins the chain of everything that follows from it. So down any line of a call, a file runs
// at most twice: once from the options line, once from a kelpa that hands on. A line therefore
// holds at most the first kelpa and two kelpas for each file that runs. A call branches only where
// something that is not kelpa runs lame more than once (an options line of several commands, a
// wrapper that runs lame twice), and only as often as that is written.
//
// What kelpa knows of itself only makes a line shorter. When it knows its own file, it passes over
// that file and over copies of it, and runs the real lame at once. A candidate that it cannot
// compare with itself (its own file may be run but not read) it runs: the chain records that
// file, and the kelpa there goes on from it.
//
// The shell never looks lame up itself. It runs the file that the search chose, named by its
// absolute path. So the shell runs no other file, however its PATH differs from kelpa's (an empty
// environment, "." or a relative entry in PATH, a shell's own default PATH). Where the search finds
// nothing, kelpa says so itself.
//
// Faults. A candidate may fail to be examined for a reason other than "not there" or "permission
// denied" (a disk error, no memory). Then the search ends with that reason: kelpa does not guess
// past it. When such a fault hides kelpa's own file from it, that kelpa goes on, under the bound.
//
// Where the bound does not reach. A program between may empty the environment (env -i). On POSIX
// the chain also travels on an inherited file descriptor, which env -i and exec keep, so the kelpa
// brought back still finds it. But a program between may empty the environment and also close
// every descriptor (or, on Windows, empty the environment at all). The kelpa it brings back then
// begins a call of its own. If its search leads to the same program again, the loop goes on, with
// an echo line each round. The manual says so under CAVEATS.
#include <string>
#include <vector>

#include "kelpa.h"

namespace {

using platform::Access;

struct Chain {
	std::string files;  // identities
	std::string ran;    // the path of the file run as lame
};

// A kelpa that does not know its own file; no identity reads so.
const char unknown_file[] = "?";

// A whole word of the chain, so that 1:2 is not taken for 11:2.
bool in_chain(const std::string &files, const std::string &id)
{
	return (" " + files + " ").find(" " + id + " ") != std::string::npos;
}

void add_to_chain(std::string &files, const std::string &id)
{
	if (!in_chain(files, id))
		files += (files.empty() ? "" : " ") + id;
}

// Where the search stands when it starts: what kelpa knows of itself, and the chain it is in.
struct Start {
	platform::OwnFile self;
	Chain chain;
};

Chain inherited_chain()
{
	const std::string value = platform::inherited_chain();
	const std::size_t line_feed = value.find('\n');
	Chain chain;
	chain.files = value.substr(0, line_feed);
	if (line_feed != std::string::npos)
		chain.ran = value.substr(line_feed + 1);
	return chain;
}

Start start(const char *program)
{
	Start start;
	start.chain = inherited_chain();
	start.self = platform::own_file(program, start.chain.ran);
	return start;
}

// What a candidate for lame turned out to be.
enum class Verdict : char {
	absent,  // not there: the search goes on, as the interpreter's does
	denied,  // there, but not to be run: the search goes on, as the interpreter's does
	kelpa,   // a kelpa of this chain, or this kelpa's own bytes
	lame,    // another program, or one that cannot be compared with kelpa: the one to run
	fault,   // the system failed to say
};

struct Examined {
	Verdict verdict = Verdict::absent;
	std::string id;
	std::string failed;  // the file behind a verdict that is not plain, and the system's error
	int error = 0;
};

Verdict after(Access access)
{
	switch (access) {
	case Access::runnable: return Verdict::lame;
	case Access::absent: return Verdict::absent;
	case Access::denied: return Verdict::denied;
	case Access::fault: break;
	}
	return Verdict::fault;
}

Examined compare(const platform::OwnFile &self, const std::string &candidate, Examined examined)
{
	const platform::Comparison comparison = platform::compare_bytes(self.path, candidate);
	if (comparison.error == 0) {
		examined.verdict = comparison.same ? Verdict::kelpa : Verdict::lame;
		return examined;
	}
	// Bytes that may not be read are run as another program's: the chain bounds that.
	examined.verdict = platform::after_failure(comparison.error) == Access::fault ? Verdict::fault : Verdict::lame;
	examined.failed = comparison.failed;
	examined.error = comparison.error;
	return examined;
}

// Whether a candidate is a lame to run, a kelpa to pass over, or neither.
Examined examine(const std::string &candidate, const platform::OwnFile &self, const std::string &chain)
{
	const platform::Probe probed = platform::probe(candidate);
	Examined examined;
	examined.verdict = after(probed.access);
	examined.id = probed.id;
	examined.failed = candidate;
	examined.error = probed.error;
	if (examined.verdict != Verdict::lame)
		return examined;
	if (in_chain(chain, probed.id))
		examined.verdict = Verdict::kelpa;
	else if (!self.path.empty() && probed.size == self.size)
		examined = compare(self, candidate, examined);  // a copy of kelpa, under whatever name, is kelpa too
	return examined;
}

// Whether the file that the kelpa before ran as lame led back to this kelpa: a file of the chain,
// and not this kelpa's own (a wrapper, say).
bool brought_back(const Start &start)
{
	if (start.chain.ran.empty())
		return false;
	const std::string id = platform::probe(start.chain.ran).id;
	return !id.empty() && id != start.self.id && in_chain(start.chain.files, id);
}

// Where the search found nothing to run: why, if a reason is known. The shell is never left to
// look for lame itself: it could find what kelpa passed over.
void nothing_to_run(platform::Encoder &encoder, const Start &start, const Examined &denied, bool passed_over)
{
	if (denied.error != 0) {
		encoder.failed = denied.failed;
		encoder.error = denied.error;
	} else if (start.self.directory.empty() && start.self.error != 0) {
		// Where kelpa's own directory could not be told, a lame there may have been missed.
		encoder.failed = start.self.failed;
		encoder.error = start.self.error;
	} else if (passed_over && brought_back(start)) {
		encoder.brought_back = start.chain.ran;
	} else {
		encoder.only_kelpa = passed_over;
	}
}

}  // namespace

bool run_by_kelpa()
{
	return !inherited_chain().files.empty();
}

platform::Encoder find_encoder(const platform::Arguments &arguments, const char *program)
{
	platform::Encoder encoder;
	const Start begun = start(program);
	std::string files = begun.chain.files;
	// Not knowing itself, through a fault too, kelpa is in the chain all the same: what it starts
	// must know that a call began.
	add_to_chain(files, begun.self.id.empty() ? unknown_file : begun.self.id);
	std::vector<std::string> candidates = platform::lame_candidates();
	// No lame but kelpa where the interpreter looks: the one beside kelpa's own file.
	if (!begun.self.directory.empty()) {
		const std::vector<std::string> beside = platform::lame_in(begun.self.directory);
		candidates.insert(candidates.end(), beside.begin(), beside.end());
	}
	bool passed_over = false;
	Examined denied;
	for (const std::string &candidate : candidates) {
		const Examined examined = examine(candidate, begun.self, files);
		switch (examined.verdict) {
		case Verdict::absent: continue;
		case Verdict::kelpa: passed_over = true; continue;
		case Verdict::denied:
			if (denied.error == 0)
				denied = examined;
			continue;
		case Verdict::fault:
			encoder.failed = examined.failed;
			encoder.error = examined.error;
			return encoder;
		case Verdict::lame: break;
		}
		encoder.found = candidate;
		encoder.path = candidate;
		encoder.route = platform::route(arguments, candidate);
		// Every command of an options line gets the chain, and a later lame among them may be
		// the real lame that the first one runs: there the chain names the kelpas alone.
		if (arguments.options == nullptr || platform::plain_parameters(*arguments.options))
			add_to_chain(files, examined.id);
		// The kelpa that may be found there knows itself by it, with or without /proc.
		encoder.chain = files;
		encoder.chain.append("\n").append(candidate);
		return encoder;
	}
	nothing_to_run(encoder, begun, denied, passed_over);
	return encoder;
}
