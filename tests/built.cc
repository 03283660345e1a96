// Where this build directory holds the programs that the tests start.
#include "built.h"

const char *built_kelpa()
{
	return BUILT_KELPA;
}

const char *built_fake_lame()
{
	return BUILT_FAKE_LAME;
}

const char *built_lame_exe()
{
#ifdef BUILT_LAME_EXE
	return BUILT_LAME_EXE;
#else
	return "";
#endif
}
