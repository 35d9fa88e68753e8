#pragma once
// Windows passes a program one command-line text, which the program's
// runtime splits into arguments again. Private to win32/ and its tests.

#include <string>
#include <vector>

namespace kld::platform::win32 {

// The argument as the command line must hold it so that the usual splitting
// rules (those of CommandLineToArgvW and the C runtimes) give it back
// unchanged: as it is when it has no blank, tab or quote and is not empty,
// else in quotes, with quotes and the backslashes before them escaped.
std::string QuoteArgument(const std::string& argument);

// The arguments quoted and joined by single blanks.
std::string JoinArguments(const std::vector<std::string>& arguments);

}  // namespace kld::platform::win32
