// Programs started with CreateProcess (their output read through an
// inherited pipe) and through the shell's "open".

#include "platform/win32/windows_api.h"

#include <objbase.h>
#include <shellapi.h>

#include <mutex>

#include "platform/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/spawn.h"

namespace kld::platform {

const char ProgramSuffix[] = ".exe";

namespace win32 {

namespace {

// While a program is started with inherited handles, no other thread of
// ours makes an inheritable handle, so each program inherits only its own
// pipe.
std::mutex& InheritanceLock() {
  static std::mutex lock;
  return lock;
}

// An inheritable copy of this process's standard input; none when the
// process has none.
Handle InheritableStandardInput() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return Handle();
  return Handle(copy);
}

// Starts the command line with its window hidden, standard output and
// standard error on output and standard input on input; the process handle.
Handle StartHidden(std::string commandLine, HANDLE input, HANDLE output) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &started))
    return Handle();
  ::CloseHandle(started.hThread);
  return Handle(started.hProcess);
}

}  // namespace

StartedProgram StartWithPipe(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return {};
  const std::lock_guard<std::mutex> guard(InheritanceLock());
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return {};
  Handle reader(readEnd);
  // Only the child may hold the write end, so reading ends when it does.
  const Handle writer(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const Handle input = InheritableStandardInput();
  Handle process = StartHidden(JoinArguments(argv), input.Get(), writer.Get());
  if (!process.IsOpen()) return {};
  return {std::move(process), std::move(reader)};
}

}  // namespace win32

namespace {

void ReadUntilEnd(HANDLE pipe, std::string& output) {
  char buffer[16384];
  DWORD read = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
    output.append(buffer, read);
}

// COM for the shell's sake, on the calling thread for as long as the object
// lives (the shell may hand the verb to a COM extension).
class ComScope {
 public:
  ComScope() : FInitialised(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComScope() {
    if (FInitialised) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool FInitialised;
};

}  // namespace

int RunCaptured(const std::vector<std::string>& argv, std::string& output) {
  output.clear();
  win32::StartedProgram started = win32::StartWithPipe(argv);
  if (!started.process.IsOpen()) return -1;
  ReadUntilEnd(started.output.Get(), output);
  DWORD exitCode = 0;
  if (::WaitForSingleObject(started.process.Get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(started.process.Get(), &exitCode))
    return -1;
  return static_cast<int>(exitCode);
}

// The shell's "open" of the program with the arguments as its parameter
// text.
void SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
  ShellOpen(program, win32::JoinArguments(args));
}

// Shown normally, in the current folder, without an owner window; the
// program's runtime splits the parameter text at blanks.
void ShellOpen(const std::string& program, const std::string& params) {
  const ComScope com;
  ::ShellExecuteA(nullptr, "open", program.c_str(), params.empty() ? nullptr : params.c_str(),
                  nullptr, SW_SHOW);
}

}  // namespace kld::platform
