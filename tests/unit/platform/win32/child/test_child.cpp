// A program the Windows tests of the program launcher start in place of the
// updater; what it did is left in files beside the names it is given.
//   flood OUT ERR MARKER   writes OUT bytes to standard output and ERR to
//                          standard error, then MARKER
//   stdin MARKER           copies its standard input into MARKER
//   wait BASE              writes its process id into BASE.started, writes
//                          to standard output until BASE.release exists,
//                          then writes BASE.ended
//   spawn PROGRAM ARGS...  starts PROGRAM with ARGS, which inherits its
//                          standard handles, and ends at once
//   args MARKER ARGS...    writes each of ARGS as "[ARG]" lines into MARKER
// Files appear whole: each is written under another name and renamed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void Leave(const std::string& path, const std::string& content) {
  std::ofstream(path + ".tmp", std::ios::binary) << content;
  ::MoveFileExA((path + ".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void Flood(FILE* stream, long bytes, char c) {
  const std::string block(4096, c);
  for (long left = bytes; left > 0; left -= static_cast<long>(block.size()))
    std::fwrite(block.data(), 1, left < 4096 ? static_cast<size_t>(left) : block.size(), stream);
  std::fflush(stream);
}

int Wait(const std::string& base) {
  Leave(base + ".started", std::to_string(::GetCurrentProcessId()));
  while (::GetFileAttributesA((base + ".release").c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::printf("still waiting\n");
    std::fflush(stdout);
    ::Sleep(20);
  }
  Leave(base + ".ended", "ended");
  return 0;
}

int Spawn(int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) line += std::string(i > 2 ? " " : "") + "\"" + argv[i] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &started))
    return 3;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  std::printf("started\n");
  return 0;
}

}  // namespace

// Everything its standard input holds, read through the handle itself.
std::string ReadStandardInput() {
  std::string content;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read > 0)
    content.append(buffer, read);
  return content;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "flood" && argc == 5) {
    Flood(stdout, std::atol(argv[2]), 'a');
    Flood(stderr, std::atol(argv[3]), '\0');
    Leave(argv[4], "ran");
    return 0;
  }
  if (mode == "stdin" && argc == 3) {
    Leave(argv[2], ReadStandardInput());
    return 0;
  }
  if (mode == "wait" && argc == 3) return Wait(argv[2]);
  if (mode == "spawn" && argc > 2) return Spawn(argc, argv);
  if (mode == "args" && argc > 2) {
    std::string lines;
    for (int i = 3; i < argc; ++i) lines += std::string("[") + argv[i] + "]\n";
    Leave(argv[2], lines);
    return 0;
  }
  return 2;
}
