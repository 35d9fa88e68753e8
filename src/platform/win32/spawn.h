#pragma once
// Starting a program with its output on a pipe. Private to win32/.

#include <string>
#include <vector>

#include "platform/win32/handle.h"

namespace kld::platform::win32 {

// A started program: its process handle and the read end of the pipe that
// holds its standard output and standard error.
struct StartedProgram {
  Handle process;
  Handle output;
};

// Starts argv[0] (a path, or a name the system looks up) with the arguments
// argv[1..], quoted into one command line: no separate application name,
// handles inherited, normal priority, this process's environment and
// current folder, its window hidden, its standard input this process's own.
// Standard output and standard error go to the write end of a new pipe that
// only the program holds. Both handles unopened when it cannot start.
// Thread-safe.
StartedProgram StartWithPipe(const std::vector<std::string>& argv);

}  // namespace kld::platform::win32
