// kelpa entry for POSIX: runs the front end and ends as the encoder ended.
#include <csignal>

#include "kelpa.h"

int main(int argc, char *argv[])
{
	const platform::Ending ending = kelpa(argc, argv);

	if (ending.signal != 0) {
		std::signal(ending.signal, SIG_DFL);
		std::raise(ending.signal);
	}
	return ending.status;
}
