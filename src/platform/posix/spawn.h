#pragma once
// The one way posix/ starts programs: posix_spawnp from an argument vector,
// never a shell, so arguments reach the program unchanged. The program
// starts with an empty signal mask and the default disposition of every
// signal (whatever this process blocks or ignores, such as the service's
// stop signals), and holds no descriptor of this process other than its
// standard streams, after the redirections asked for. Private to posix/.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/sys_call.h"

namespace kld::platform::posix {

// A descriptor of this process that the program gets as one of its
// standard streams.
struct StreamRedirection {
  int from;
  int to;  // STDOUT_FILENO, STDERR_FILENO, ...
};

// Starts argv[0] (a path, or a name looked up in PATH) with the arguments
// argv[1..], in a session of its own when newSession is true. Returns the
// process id, or the error of the start (EINVAL for an empty argv).
// Thread-safe.
SysCallResult<pid_t> SpawnProgram(const std::vector<std::string>& argv,
                                  const std::vector<StreamRedirection>& redirections = {},
                                  bool newSession = false);

// Waits without limit for the process to end; its wait status.
SysCallIntResult WaitForProcess(pid_t pid);

// The exit code a wait status stands for: the program's own, or 128 + the
// signal number for a program ended by a signal; -1 for anything else.
int ExitCodeOf(int waitStatus);

}  // namespace kld::platform::posix
