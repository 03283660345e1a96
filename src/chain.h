// kelpa: the chain of kelpas, as the search and each platform's run name it.
#ifndef KELPA_CHAIN_H
#define KELPA_CHAIN_H

// The environment variable that carries the chain from each kelpa to what it runs. Its value is
// the kelpas so far, as file identities separated by blanks, and, after a line feed, the path of
// the file run as lame. (src/search.cc says what the chain is for.)
inline constexpr char chain_variable[] = "KELPA_CHAIN";

#endif
