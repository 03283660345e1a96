// kelpa: the search for lame as the command interpreter searches, kelpa passed over, on every platform.
//
// Installed as lame, kelpa must never run itself without end. This is how it keeps that promise.
//
// A call is what a program other than kelpa starts by running kelpa, with everything that kelpa
// starts and everything those start in turn. The chain, in KELPA_CHAIN, is how the kelpas of a call
// know one another. It lists files by identity (device and inode, volume and index), which the
// system gives without the file being read.
//
// The first kelpa of a call finds no chain. It reads the options and runs lame. Every kelpa hands
// everything it starts the chain it got, with its own file added ("?" where it does not know it,
// so that the chain is never empty once a call began). Everything
// means the commands of an options line too, not only the first: a later lame there belongs to
// the same call. A kelpa that runs one program (plain options, or a call it hands on) adds that
// file as well. A kelpa that runs an options line through the shell does not: a later lame of
// the line may be the real lame that the first command ran.
//
// A kelpa that finds a chain was reached again, whatever stood between: a wrapper named lame (a
// script, a program, a batch file; by kelpa's path or by name; with exec or as a child), or a
// later command of an options line. It does not read the options again: it passes the call it
// got to the real lame, as it came.
//
// No kelpa runs a file that is anywhere in its chain. A wrapper is in the chain as the file the
// kelpa before ran as lame, so the kelpa that it brings back does not run it again. Nor does a
// kelpa run its own bytes under another name, or a file whose identity cannot be told.
//
// The bound: each kelpa runs one file, never one in its chain. Only the first kelpa of a call
// runs an options line; every kelpa after it hands on a call, so the file it runs joins the chain
// of all that follow from it. So down any line of a call a file runs at most twice (once from the
// options line, once from a kelpa that hands on), and a line holds at most the first kelpa and
// two for each file that runs. A call branches only where something that is not kelpa runs lame
// more than once (an options line of several commands, a wrapper that runs lame twice), as often
// as that is written.
//
// What kelpa knows of itself only makes a line shorter. Knowing its own file, it passes over that
// file and over copies of it, and runs the real lame at once. A candidate that it cannot compare
// with itself (its own file may be run but not read) it runs: the chain records it, and the kelpa
// there goes on from it.
//
// The shell runs the file that the search chose, named by its absolute path, and never looks
// lame up itself. So no difference between kelpa's PATH and the shell's (an empty environment,
// "." or a relative entry, a shell's own default) makes the shell run another file. Where the
// search finds nothing, kelpa says so itself.
//
// A candidate that cannot be examined for a reason other than "not there" or "permission denied"
// (a disk error, no memory) ends the search with that reason: kelpa does not guess past it. Its
// own file unknown through such a fault, a kelpa goes on under the bound.
//
// A program between may empty the environment (env -i). On POSIX the chain also travels on an
// inherited descriptor, which env -i and exec keep, so the kelpa brought back still finds it.
// Where the bound does not reach: a program between that empties the environment and also closes
// every descriptor (or, on Windows, empties the environment at all). The kelpa it brings back
// begins a call of its own; if its search leads to the same program again, the loop goes on, an
// echo line each round. The manual says so under CAVEATS.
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
