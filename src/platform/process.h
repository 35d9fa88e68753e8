#pragma once
// Starting other programs. Programs are started directly from an argument
// vector, never through a shell, so arguments holding blanks or shell
// characters reach the program unchanged. A started program gets the
// default signal dispositions and an empty signal mask, and inherits no open
// file of this process other than its standard streams.

#include <string>
#include <vector>

namespace kld::platform {

// Runs argv[0] (a path, or a name looked up in PATH) with the arguments
// argv[1..], standard input inherited and standard output and standard error
// both captured into output (replaced, in the order written). Waits without
// limit for the program to end and returns its exit code; a program ended by
// a signal gives 128 + the signal number. Returns -1, with output empty,
// when the program cannot be started (also for an empty argv). Never raises.
// Thread-safe.
int RunCaptured(const std::vector<std::string>& argv, std::string& output);

// Starts program with args in a session of its own and returns at once. The
// program's end is collected in the background, so it never lingers as a
// zombie. Failures are silent. Thread-safe.
void SpawnDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace kld::platform
