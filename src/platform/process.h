#pragma once
// Starting other programs. Programs are started directly from an argument
// vector, never through a shell, so arguments holding blanks or shell
// characters reach the program unchanged. A started program gets the
// default signal dispositions and an empty signal mask, and inherits no open
// file of this process other than its standard streams.

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace kld::platform {

// What the file names of programs end in: ".exe" on Windows, nothing on
// POSIX.
extern const char ProgramSuffix[];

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

// The shell "open" of a program with a parameter text: starts program with
// params split at blanks (runs of blanks give no empty arguments), as
// SpawnDetached does, and returns at once. Failures are silent. Thread-safe.
void ShellOpen(const std::string& program, const std::string& params);

// Starting a program that another program hands over to, such as an
// updater. The system's implementation is SystemProgramLauncher(); tests
// substitute their own.
class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;

  // Starts argv as RunCaptured does, with the standard input of this process
  // and its standard output and standard error read and thrown away as they
  // come (nothing is kept, so a talkative program costs no memory), and
  // waits until the program ends, limit has passed or stop is requested,
  // whichever comes first. True when the program ended within the wait or
  // could not be started; false when the wait gave up: the program is then
  // left running, its output is still read and thrown away and its end is
  // collected in the background, so it never lingers as a zombie. A program
  // still running when this process ends is left running. Never raises.
  // Thread-safe.
  virtual bool RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::stop_token stop) = 0;
  // ShellOpen above.
  virtual void ShellOpen(const std::string& program, const std::string& params) = 0;
};

// The running system's launcher; lives until the process ends.
ProgramLauncher& SystemProgramLauncher();

}  // namespace kld::platform
