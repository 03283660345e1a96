// kelpa entry for POSIX: runs the front end and ends as the encoder ended.
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "kelpa.h"

// A standard descriptor left closed by the caller would be taken by the next
// file opened, kelpa.cfg here or lame's output: lame's messages would land in it.
static void fill_standard_descriptors()
{
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == -1)
			return;
}

int main(int argc, char *argv[])
{
	fill_standard_descriptors();
	const platform::Ending ending = kelpa(argc, argv);

	if (ending.signal != 0) {
		// Should the signal not end the process, the status below still tells.
		(void)std::signal(ending.signal, SIG_DFL);
		(void)std::raise(ending.signal);
	}
	return ending.status;
}
