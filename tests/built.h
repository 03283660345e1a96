// Where this build directory holds the programs that the tests start.
#ifndef KELPA_TESTS_BUILT_H
#define KELPA_TESTS_BUILT_H

// Kept in a file of their own, the only one compiled with the build directory's paths: the
// tests' own objects are then the same in every checkout, and a compiler cache can keep them.

// The kelpa built here.
const char *built_kelpa();
// The stand-in encoder.
const char *built_fake_lame();
#define FAKE_LAME (built_fake_lame())
// The real encoder for Windows that the build was configured with; empty when none.
const char *built_lame_exe();

#endif
