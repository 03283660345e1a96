// kelpa: its messages on standard error, one line each, below the operations that write them.
#ifndef KELPA_MESSAGE_H
#define KELPA_MESSAGE_H

#include <string_view>

// Writes "kelpa: context: reason" to standard error.
void complain(std::string_view context, std::string_view reason);

#endif
