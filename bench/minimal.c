/* The least a front end can be: a dynamically linked C program that only calls system(). */
#include <stdlib.h>

int main(int argc, char *argv[])
{
	(void)argc;
	(void)argv;
	return system("lame --alt-preset standard in.wav out.mp3");
}
