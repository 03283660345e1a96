// kelpa: its messages on standard error, "kelpa: context: reason", one line each.
#include <string>

#include "message.h"
#include "platform.h"

void complain(std::string_view context, std::string_view reason)
{
	std::string line = "kelpa: ";
	line.append(context).append(": ").append(reason);
	platform::write_error_line(line);
}
