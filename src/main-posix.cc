// kelpa's entry on POSIX: it runs the front end, which then becomes the encoder.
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
	return kelpa(argc, argv);
}
