// The system's program launcher on Windows: the test program kld_test_child
// (built beside the test executables) stands in for the updater and leaves
// files behind to say what happened to it.

#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "platform/process_info.h"
#include "support/scratch_folder.h"
#include "support/wait_until.h"

namespace kld::platform {
namespace {

namespace fs = std::filesystem;
using ::kld::test::WaitUntil;

std::string Child() {
  return (fs::path(ExecutablePath()).parent_path() / "kld_test_child.exe").string();
}

// True while the process runs.
bool Running(DWORD pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

class Win32ProgramLauncherTest : public ::testing::Test {
 protected:
  // The process id the waiting child left in base.started.
  DWORD StartedPid(const std::string& base) {
    WaitUntil([&] { return fs::exists(base + ".started"); }, "the child to start");
    return static_cast<DWORD>(std::stoul(test::ReadBytes(base + ".started")));
  }
  // Lets a waiting child end, and sees it end.
  void Release(const std::string& base) {
    const DWORD pid = StartedPid(base);
    test::WriteBytes(base + ".release", "");
    WaitUntil([&] { return fs::exists(base + ".ended"); }, "the child to end");
    WaitUntil([&] { return !Running(pid); }, "the child's process to end");
  }

  test::ScratchFolder folder{"kld-launcher"};
  ProgramLauncher& launcher = SystemProgramLauncher();
};

TEST_F(Win32ProgramLauncherTest, WaitsForAProgramThatEndsAndThrowsItsOutputAway) {
  // Far more output than a pipe holds: a launcher that did not read it would
  // never see the end.
  const std::string marker = folder / "quick.ran";
  EXPECT_TRUE(launcher.RunAndWait({Child(), "flood", "2000000", "300000", marker},
                                  std::chrono::minutes(10), {}));
  EXPECT_EQ(test::ReadBytes(marker), "ran");
}

TEST_F(Win32ProgramLauncherTest, TheProgramReadsTheStandardInputOfThisProcess) {
  const std::string input = folder.Write("input.txt", "what this process reads");
  const HANDLE file = ::CreateFileA(input.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE own = ::GetStdHandle(STD_INPUT_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, file);
  const std::string marker = folder / "stdin.seen";
  const bool ended = launcher.RunAndWait({Child(), "stdin", marker}, std::chrono::minutes(10), {});
  ::SetStdHandle(STD_INPUT_HANDLE, own);
  ::CloseHandle(file);
  ASSERT_TRUE(ended);
  EXPECT_EQ(test::ReadBytes(marker), "what this process reads");
}

TEST_F(Win32ProgramLauncherTest, AMissingProgramIsNotWaitedFor) {
  EXPECT_TRUE(launcher.RunAndWait({folder / "vi_razoderoderid.exe"}, std::chrono::minutes(10), {}));
  EXPECT_TRUE(launcher.RunAndWait({}, std::chrono::minutes(10), {}));
}

TEST_F(Win32ProgramLauncherTest, LeavesAProgramRunningWhenTheLimitPasses) {
  const std::string base = folder / "waiting";
  EXPECT_FALSE(launcher.RunAndWait({Child(), "wait", base}, std::chrono::milliseconds(50), {}));
  const DWORD pid = StartedPid(base);
  EXPECT_FALSE(fs::exists(base + ".ended"));
  // Its output is still read: it keeps writing without blocking, and so
  // sees the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Running(pid));
  Release(base);
}

TEST_F(Win32ProgramLauncherTest, AStopEndsTheWait) {
  const std::string base = folder / "waiting";
  std::stop_source stop;
  std::atomic<int> result{-1};
  std::thread wait([&] {
    result = launcher.RunAndWait({Child(), "wait", base}, std::chrono::hours(24), stop.get_token()) ? 1 : 0;
  });
  StartedPid(base);
  stop.request_stop();
  try {
    WaitUntil([&] { return result.load() >= 0; }, "the stopped wait");
  } catch (...) {
    wait.detach();
    throw;
  }
  wait.join();
  EXPECT_EQ(0, result.load());
  Release(base);
}

TEST_F(Win32ProgramLauncherTest, AProgramThatEndsIsNotWaitedForBeyondItsOwnEnd) {
  // The program ends at once but leaves a program behind that holds its
  // output open: the wait ends with the program itself.
  const std::string base = folder / "helper";
  EXPECT_TRUE(launcher.RunAndWait({Child(), "spawn", Child(), "wait", base}, std::chrono::hours(24), {}));
  StartedPid(base);
  Release(base);
}

TEST_F(Win32ProgramLauncherTest, ShellOpenHandsTheParameterTextToTheProgram) {
  const std::string marker = folder / "opened.args";
  launcher.ShellOpen(Child(), "args " + marker + " vodizedazadad2  KLDUploader ");
  WaitUntil([&] { return fs::exists(marker); }, "the opened program");
  EXPECT_EQ(test::ReadBytes(marker), "[vodizedazadad2]\n[KLDUploader]\n");
}

TEST(Win32ProgramSuffix, IsExe) { EXPECT_STREQ(".exe", ProgramSuffix); }

}  // namespace
}  // namespace kld::platform
