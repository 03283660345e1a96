// kelpa: the search for lame as the command interpreter searches, kelpa passed over, on every platform.
//
// Installed as lame, kelpa must never run itself in a loop, whatever it knows of its own file.
// The bound: the kelpas that one call starts, each running the next as lame, are at most the
// first and one for each distinct file that their searches pass. It holds because each kelpa
// hands the program it runs, in KELPA_CHAIN, the identities of the files run before it, its own
// where it knows it, and that of the file it runs, which the system gives without the file
// being read; and no kelpa runs a file whose identity is in its chain, nor a file whose identity
// cannot be told. So no file runs twice in a chain, and the files along a search are few.
//
// What a kelpa knows of itself only makes the chain shorter: with its own file known, it
// passes over that file and over copies of it (the same bytes), and runs the real lame at
// once. A candidate that it cannot compare with itself (its own file may be run but not
// read, as an administrator may install it) it runs, as it would the real lame: the chain
// records it, and the kelpa there, knowing itself by that, goes on from it.
//
// The chain is the lame's that kelpa runs, and no other command's: a kelpa takes part in it
// only where it is the file that the chain names last. (Through cmd.exe, every command of an
// options line inherits the variable.) A kelpa that does not know itself takes the chain as
// it comes: the bound needs it.
//
// A candidate that cannot be examined for a reason other than "not there" or "permission
// denied" (a disk error, no memory) ends the search with that reason: kelpa does not guess
// past it. Its own file unknown through such a fault, a kelpa goes on under the bound.
//
// Where the bound is not kept: a fault that shows kelpa a file as absent or denied while the
// interpreter runs it (a file that comes and goes, a permission changed between the two looks)
// lets a kelpa run that its chain does not name last; that one starts a chain of its own, so a
// file may run twice. Each such start needs a fault of its own, so the run still ends; the model
// of the search (tests/search_model_test.cc) holds such runs to twice the bound.
#include <string>
#include <vector>

#include "kelpa.h"

namespace platform {

// Each kelpa hands its encoder the kelpas so far as identities separated by blanks and, after
// a line feed, the path of the file it runs as lame.
const char chain_variable[] = "KELPA_CHAIN";

}  // namespace platform

namespace {

using platform::Access;

struct Chain {
	std::string files;  // identities
	std::string ran;    // the path of the file run as lame
};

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

Start start(const char *program)
{
	const std::string value = platform::environment_value(platform::chain_variable);
	const std::size_t line_feed = value.find('\n');
	Start start;
	start.chain.files = value.substr(0, line_feed);
	if (line_feed != std::string::npos)
		start.chain.ran = value.substr(line_feed + 1);
	start.self = platform::own_file(program, start.chain.ran);
	const std::size_t blank = start.chain.files.rfind(' ');
	const std::string last = start.chain.files.substr(blank == std::string::npos ? 0 : blank + 1);
	if (!start.self.id.empty() && last != start.self.id)
		start.chain = {};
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

// Where the search found nothing to run: why, if a reason is known.
void nothing_to_run(platform::Encoder &encoder, const Start &start, const Examined &denied, bool passed_over,
                    bool beside_denied)
{
	if (denied.error != 0 && (passed_over || beside_denied)) {
		encoder.failed = denied.failed;
		encoder.error = denied.error;
	} else if (start.self.directory.empty() && start.self.error != 0) {
		// Where kelpa's own directory could not be told, a lame there may have been missed.
		encoder.failed = start.self.failed;
		encoder.error = start.self.error;
	} else {
		// Without kelpas, the interpreter says itself why the bare word does not run.
		encoder.only_kelpa = passed_over;
	}
}

}  // namespace

bool run_by_kelpa(const char *program)
{
	return !platform::environment_value(platform::chain_variable).empty() && !start(program).chain.files.empty();
}

platform::Encoder find_encoder(const platform::Arguments &arguments, const char *program)
{
	platform::Encoder encoder;
	const Start begun = start(program);
	std::string files = begun.chain.files;
	// Not knowing itself, through a fault too, kelpa still keeps the bound.
	if (!begun.self.id.empty())
		add_to_chain(files, begun.self.id);
	std::vector<std::string> candidates = platform::lame_candidates();
	const std::size_t searched = candidates.size();
	// No lame but kelpa where the interpreter looks: the one beside kelpa's own file.
	if (!begun.self.directory.empty()) {
		const std::vector<std::string> beside = platform::lame_in(begun.self.directory);
		candidates.insert(candidates.end(), beside.begin(), beside.end());
	}
	bool passed_over = false, beside_denied = false;
	Examined denied;
	for (std::size_t i = 0; i < candidates.size(); i++) {
		const std::string &candidate = candidates[i];
		const Examined examined = examine(candidate, begun.self, files);
		switch (examined.verdict) {
		case Verdict::absent: continue;
		case Verdict::kelpa: passed_over = true; continue;
		case Verdict::denied:
			if (denied.error == 0)
				denied = examined;
			// Beside kelpa, where the interpreter would not look for it, kelpa says why it does not run.
			beside_denied = i >= searched;
			continue;
		case Verdict::fault:
			encoder.failed = examined.failed;
			encoder.error = examined.error;
			return encoder;
		case Verdict::lame: break;
		}
		encoder.found = candidate;
		encoder.route = platform::route(arguments, candidate);
		// The interpreter would find a kelpa first, or nothing; or the program starts directly:
		// the real lame is named.
		if (passed_over || denied.error != 0 || i >= searched || encoder.route == platform::Route::direct)
			encoder.path = candidate;
		add_to_chain(files, examined.id);
		// The kelpa that may be found there knows itself by it, with or without /proc.
		encoder.chain = files;
		encoder.chain.append("\n").append(candidate);
		return encoder;
	}
	nothing_to_run(encoder, begun, denied, passed_over, beside_denied);
	return encoder;
}
