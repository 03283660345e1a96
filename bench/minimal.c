/* The least a front end can be: a dynamically linked C program that only becomes lame. */
#include <unistd.h>

int main(void)
{
	char *argv[] = {"lame", "--alt-preset", "standard", "in.wav", "out.mp3", 0};

	execvp(argv[0], argv);
	return 127;
}
