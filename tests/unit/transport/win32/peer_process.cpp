// The Linux peer programs started from the Windows tests under Wine. Wine
// starts a Linux program that CreateProcess names, but hands back no process
// handle for it, so everything that needs one goes through /bin/sh: the
// shell writes the process id into a file before it becomes the peer, and
// writes the exit status of a program run to its end into another; the
// tests wait for those files, look at /proc and stop a peer with /bin/kill.
// Under Windows proper (no Wine) no peer can run: CanRunPeer is false.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/win32/command_line.h"
#include "support/test_socket.h"
#include "transport/peer_process.h"

namespace kld::test {

namespace {

using Clock = std::chrono::steady_clock;

// Wine's own path conversions, found in kernel32 by name; the texts they
// return come from the process heap.
using ToUnixCall = char*(CDECL*)(const WCHAR*);
using ToDosCall = WCHAR*(CDECL*)(const char*);

template <typename Call>
Call WineCall(const char* name) {
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)))
                : nullptr;
}

std::wstring Wide(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(length, L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(length - 1);
  return wide;
}

std::string Narrow(const WCHAR* text) {
  const int length = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(length, '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(length - 1);
  return narrow;
}

// The Windows name of a Linux path; "" outside Wine.
std::string DosPath(const std::string& unixPath) {
  const auto toDos = WineCall<ToDosCall>("wine_get_dos_file_name");
  WCHAR* dos = toDos ? toDos(unixPath.c_str()) : nullptr;
  if (!dos) return {};
  const std::string path = Narrow(dos);
  ::HeapFree(::GetProcessHeap(), 0, dos);
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh name in the temporary folder for a file a shell writes.
std::string ScratchName(const char* what) {
  static std::atomic<int> counter{0};
  char folder[MAX_PATH] = {};
  ::GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "kld-peer-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++counter) + "." + what;
}

// Starts the Linux program; Wine gives no handle to wait on.
bool StartLinuxProgram(const std::vector<std::string>& args) {
  std::string commandLine = platform::win32::JoinArguments(args);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
    return false;
  if (started.hThread) ::CloseHandle(started.hThread);
  if (started.hProcess) ::CloseHandle(started.hProcess);
  return true;
}

// The shell's command line: the script, its positional arguments ($0 on),
// then the environment entries through env, then args.
std::vector<std::string> ShellCommand(const std::string& script,
                                      const std::vector<std::string>& positional,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) {
  std::vector<std::string> command = {"/bin/sh", "-c", script};
  command.insert(command.end(), positional.begin(), positional.end());
  command.push_back("/usr/bin/env");
  command.insert(command.end(), environment.begin(), environment.end());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Waits up to limit for the file a shell moves into place; its content, or
// nothing.
std::string AwaitFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (Clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string content = ReadAll(path);
  ::DeleteFileA(path.c_str());
  return content;
}

// True while the Linux process runs (neither ended nor a zombie).
bool Running(long pid) {
  const std::string stat = ReadAll(DosPath("/proc/" + std::to_string(pid) + "/stat"));
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool PortAnswers(int port) {
  const TestSocket socket = ConnectToLoopback(port);
  if (socket == NoSocket) return false;
  CloseSocket(socket);
  return true;
}

}  // namespace

int FreeLoopbackPort() {
  int port = 0;
  CloseSocket(ListenOnLoopback(port));
  return port;
}

std::string PeerPath(const std::string& path) {
  const auto toUnix = WineCall<ToUnixCall>("wine_get_unix_file_name");
  char* unixPath = toUnix ? toUnix(Wide(path).c_str()) : nullptr;
  if (!unixPath) return {};
  const std::string converted = unixPath;
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  return converted;
}

bool CanRunPeer(const std::string& program) {
  const std::string path = DosPath(program);
  return !path.empty() && ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RunToEnd(const std::vector<std::string>& args, const std::string& logFile,
             const std::vector<std::string>& environment) {
  const std::string status = ScratchName("status");
  const std::string script =
      "log=$0; status=$1; shift; \"$@\" </dev/null >\"$log\" 2>&1; echo $? >\"$status.new\"; "
      "mv \"$status.new\" \"$status\"";
  const std::string log = logFile.empty() ? "/dev/null" : PeerPath(logFile);
  if (!StartLinuxProgram(ShellCommand(script, {log, PeerPath(status)}, args, environment)))
    return -1;
  const std::string text = AwaitFile(status, std::chrono::minutes(2));
  if (text.empty()) return -1;
  const int code = std::stoi(text);
  return code > 128 ? -1 : code;
}

PeerProcess::PeerProcess(const std::vector<std::string>& args, int port, const std::string& logFile,
                         const std::vector<std::string>& environment)
    : FLogFile(logFile), FPort(port) {
  const std::string pidFile = ScratchName("pid");
  const std::string script =
      "log=$0; echo $$ >\"$1.new\"; mv \"$1.new\" \"$1\"; shift; "
      "exec \"$@\" </dev/null >\"$log\" 2>&1";
  if (!StartLinuxProgram(
          ShellCommand(script, {PeerPath(logFile), PeerPath(pidFile)}, args, environment)))
    return;
  const std::string pid = AwaitFile(pidFile, std::chrono::seconds(30));
  if (pid.empty()) return;
  FPid = std::stol(pid);
  // Readiness wait only; nothing is measured. A program that ended (a
  // refused configuration) is not waited for.
  for (int attempt = 0; attempt < 500 && !FReady; ++attempt) {
    FReady = PortAnswers(FPort);
    if (FReady || !Running(FPid)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PeerProcess::~PeerProcess() {
  if (FPid <= 0) return;
  RunToEnd({"/bin/kill", "-TERM", std::to_string(FPid)});
  for (int attempt = 0; attempt < 500 && Running(FPid); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string PeerProcess::Log() const { return ReadAll(FLogFile); }

}  // namespace kld::test
