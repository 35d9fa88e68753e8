// The system's program launcher: scripts in a scratch folder stand in for
// the updater and leave files behind to say what happened to them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "support/scratch_folder.h"
#include "support/wait_until.h"

namespace kld::platform {
namespace {

namespace fs = std::filesystem;
using ::kld::test::WaitUntil;

bool Exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// A process that has ended and was collected is gone from /proc; one that
// ended and was not collected lingers there as a zombie.
bool IsZombie(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  return false;
}

class SystemProgramLauncherTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = folder.Write(name, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
  }
  // Leaves its process id in "$0.started", waits until "$0.release" exists,
  // then leaves "$0.ended".
  std::string WaitingScript(const std::string& name = "waiting") {
    return Script(name, "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0.started\"\n"
                        "while [ ! -e \"$0.release\" ]; do echo still waiting; sleep 0.02; done\n"
                        "echo ended > \"$0.ended\"\n");
  }
  int StartedPid(const std::string& script) {
    WaitUntil([&] { return fs::exists(script + ".started"); }, "the script to start");
    std::ifstream in(script + ".started");
    int pid = 0;
    in >> pid;
    return pid;
  }
  // Lets a script that was left running end, and sees it end and collected.
  void Release(const std::string& script) {
    const int pid = StartedPid(script);
    folder.Write(fs::path(script).filename().string() + ".release", "");
    WaitUntil([&] { return fs::exists(script + ".ended"); }, "the script to end");
    WaitUntil([&] { return !Exists(pid); }, "the script's end to be collected");
  }

  kld::test::ScratchFolder folder{"kld-launcher"};
  ProgramLauncher& launcher = SystemProgramLauncher();
};

TEST_F(SystemProgramLauncherTest, WaitsForAProgramThatEndsAndThrowsItsOutputAway) {
  // Far more output than a pipe holds: a launcher that did not read it would
  // never see the end.
  const std::string script = Script("quick", "head -c 2000000 /dev/zero | tr '\\0' a\n"
                                             "head -c 300000 /dev/zero >&2\n"
                                             "echo ran > \"$0.ran\"\n");
  EXPECT_TRUE(launcher.RunAndWait({script}, std::chrono::minutes(10), {}));
  EXPECT_TRUE(fs::exists(script + ".ran"));
}

TEST_F(SystemProgramLauncherTest, TheProgramReadsTheStandardInputOfThisProcess) {
  const std::string script = Script("reader", "readlink /proc/$$/fd/0 > \"$0.stdin\"\n");
  ASSERT_TRUE(launcher.RunAndWait({script}, std::chrono::minutes(10), {}));
  const std::string own = fs::read_symlink("/proc/self/fd/0").string();
  std::ifstream in(script + ".stdin");
  std::string seen;
  std::getline(in, seen);
  EXPECT_EQ(own, seen);
}

TEST_F(SystemProgramLauncherTest, AMissingProgramIsNotWaitedFor) {
  EXPECT_TRUE(launcher.RunAndWait({folder / "vi_razoderoderid"}, std::chrono::minutes(10), {}));
  EXPECT_TRUE(launcher.RunAndWait({}, std::chrono::minutes(10), {}));
}

TEST_F(SystemProgramLauncherTest, LeavesAProgramRunningWhenTheLimitPassesAndStillCollectsIt) {
  const std::string script = WaitingScript();
  EXPECT_FALSE(launcher.RunAndWait({script}, std::chrono::milliseconds(50), {}));
  const int pid = StartedPid(script);
  EXPECT_FALSE(fs::exists(script + ".ended"));
  // Its output is still read: it keeps writing without blocking.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Exists(pid));
  EXPECT_FALSE(IsZombie(pid));
  Release(script);
}

TEST_F(SystemProgramLauncherTest, AStopEndsTheWait) {
  const std::string script = WaitingScript();
  std::stop_source stop;
  std::atomic<int> result{-1};
  std::thread wait([&] { result = launcher.RunAndWait({script}, std::chrono::hours(24), stop.get_token()) ? 1 : 0; });
  StartedPid(script);
  stop.request_stop();
  try {
    WaitUntil([&] { return result.load() >= 0; }, "the stopped wait");
  } catch (...) {
    wait.detach();
    throw;
  }
  wait.join();
  EXPECT_EQ(0, result.load());
  Release(script);
}

TEST_F(SystemProgramLauncherTest, AProgramThatEndsIsNotWaitedForBeyondItsOwnEnd) {
  // The program ends at once but leaves a program behind that holds its
  // output open: the wait ends with the program itself.
  const std::string helper = WaitingScript("helper");
  const std::string script = Script("starter", "\"$1\" &\necho started\n");
  EXPECT_TRUE(launcher.RunAndWait({script, helper}, std::chrono::hours(24), {}));
  StartedPid(helper);
  Release(helper);
}

TEST_F(SystemProgramLauncherTest, ShellOpenPassesTheParametersSplitAtBlanks) {
  const std::string script = Script("opened", "for a in \"$@\"; do echo \"[$a]\"; done > \"$0.tmp\"\n"
                                              "mv \"$0.tmp\" \"$0.args\"\n");
  launcher.ShellOpen(script, "vodizedazadad2  KLDUploader ");
  WaitUntil([&] { return fs::exists(script + ".args"); }, "the opened script");
  std::ifstream in(script + ".args");
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("[vodizedazadad2]\n[KLDUploader]\n", args);
}

TEST(ProgramSuffix, IsEmptyOnPosix) { EXPECT_STREQ("", ProgramSuffix); }

}  // namespace
}  // namespace kld::platform
