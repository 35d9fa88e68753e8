// Starting programs: captured runs and detached starts.

#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fifo_line.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

struct RunCase {
  std::vector<std::string> argv;
  int exitCode;
  std::string output;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  for (const auto& arg : c.argv) *os << "[" << arg << "] ";
}

class RunCapturedTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunCapturedTest, ExitCodeAndOutput) {
  std::string output = "stale";
  EXPECT_EQ(RunCaptured(GetParam().argv, output), GetParam().exitCode);
  EXPECT_EQ(output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunCapturedTest,
    ::testing::Values(
        RunCase{{"/bin/echo", "hello"}, 0, "hello\n"},
        // Arguments reach the program unchanged: no shell splits or expands them.
        RunCase{{"/bin/echo", "two  blanks", "$HOME", "*"}, 0, "two  blanks $HOME *\n"},
        RunCase{{"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
        RunCase{{"/bin/sh", "-c", "exit 0"}, 0, ""},
        RunCase{{"sh", "-c", "echo found in PATH"}, 0, "found in PATH\n"},
        RunCase{{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9, ""},
        RunCase{{"/nonexistent/program"}, -1, ""}, RunCase{{"no-such-program-here"}, -1, ""},
        RunCase{{}, -1, ""}));

TEST(RunCapturedTest, ReadsOutputLargerThanThePipeHolds) {
  std::string output;
  ASSERT_EQ(RunCaptured({"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; echo end >&2"}, output), 0);
  EXPECT_EQ(output, std::string(300000, 'a') + "end\n");
}

// Blocks SIGTERM in the calling thread for the scope's life.
class BlockedSigterm {
 public:
  BlockedSigterm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &FOld);
  }
  ~BlockedSigterm() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }

 private:
  sigset_t FOld;
};

TEST(RunCapturedTest, ChildStartsWithAnEmptySignalMask) {
  BlockedSigterm blocked;
  std::string output;
  ASSERT_EQ(RunCaptured({"/bin/grep", "SigBlk", "/proc/self/status"}, output), 0);
  EXPECT_EQ(output, "SigBlk:\t0000000000000000\n");
}

TEST(RunCapturedTest, ChildInheritsNoFilesBeyondTheStandardStreams) {
  const int open = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(open, 3);
  std::string output;
  const int rc = RunCaptured({"/bin/sh", "-c", "test -e /proc/self/fd/$0 && echo inherited; exit 0",
                              std::to_string(open)},
                             output);
  ::close(open);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(output, "");
}

using kld::test::ReadLineFrom;
constexpr int kHangGuardMs = kld::test::kFifoHangGuardMs;

void WriteLineTo(const std::string& fifo, const std::string& line) {
  std::ofstream out(fifo);  // the child is already waiting to read
  out << line << "\n";
}

bool Exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The child reports its id, then waits for the test to release it, so it is
// known to be running after SpawnDetached has returned.
TEST(SpawnDetachedTest, ReturnsAtOnceAndTheEndedChildIsCollected) {
  kld::test::ScratchFolder tmp("kldproc");
  const std::string toTest = tmp / "to_test", toChild = tmp / "to_child";
  ASSERT_EQ(::mkfifo(toTest.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(toChild.c_str(), 0600), 0);

  SpawnDetached("/bin/sh", {"-c", "echo $$ > \"$0\"; read x < \"$1\"; echo \"$x\" > \"$0\"", toTest, toChild});

  const pid_t pid = static_cast<pid_t>(std::stoi(ReadLineFrom(toTest)));
  EXPECT_TRUE(Exists(pid));
  EXPECT_EQ(::getsid(pid), pid) << "the child runs in a session of its own";
  WriteLineTo(toChild, "released with blanks");
  EXPECT_EQ(ReadLineFrom(toTest), "released with blanks");

  // The child ends right after its last line; once collected its entry
  // disappears. Polled, with only the hang guard as a limit.
  for (int waited = 0; waited < kHangGuardMs && Exists(pid); waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Exists(pid)) << "ended child was not collected";
}

TEST(SpawnDetachedTest, MissingProgramIsSilent) {
  EXPECT_NO_THROW(SpawnDetached("/nonexistent/program", {"a"}));
  EXPECT_NO_THROW(SpawnDetached("", {}));
}

}  // namespace
}  // namespace kld::platform
