// The service process end to end, in forked children: stop signals, the
// systemd notifications and the main thread's queue. The child reports
// through a notification socket of the test's own, the way systemd would
// receive it.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_queue.h"
#include "platform/child_process_support.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "platform/service_test_support.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using test::ChildProcess;
using test::FakeService;
using test::RecordingEventLog;
using test::RecordingStatusReporter;

// A datagram socket standing in for systemd's notification socket.
class NotifyListener {
 public:
  explicit NotifyListener(const std::string& path) : FPath(path) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    FBound = FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval limit{60, 0};  // guards against a child that never reports
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~NotifyListener() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Bound() const { return FBound; }
  const std::string& Path() const { return FPath; }

  // Receives messages into log until one equals message; false when none
  // came.
  bool ReceiveUntil(const std::string& message, std::vector<std::string>& log) {
    while (auto next = Receive(0)) {
      log.push_back(*next);
      if (*next == message) return true;
    }
    return false;
  }
  // Appends the messages already waiting.
  void Drain(std::vector<std::string>& log) {
    while (auto next = Receive(MSG_DONTWAIT)) log.push_back(*next);
  }

 private:
  std::optional<std::string> Receive(int flags) {
    char buffer[4096];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, flags);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

  std::string FPath;
  int FFd = -1;
  bool FBound = false;
};

enum class ChildMode { RunUntilStopped, StartFails, StartFailsForConfiguration, HangAfterStop };

// The child's service: reports through the notification socket whether a
// Send from the service thread ran on the main thread, then behaves as the
// mode says.
class ChildService : public TService {
 public:
  ChildService(const Platform& platform, ChildMode mode, std::thread::id mainThread)
      : TService(platform), FMode(mode), FMainThread(mainThread) {}

  void ServiceStart(bool& started) override {
    const bool onMain = MainQueue().Send([this] { return std::this_thread::get_id() == FMainThread; });
    sd_notify(0, onMain ? "X_SENDRAN=main" : "X_SENDRAN=elsewhere");
    started = FMode != ChildMode::StartFails && FMode != ChildMode::StartFailsForConfiguration;
    if (FMode == ChildMode::StartFailsForConfiguration) SetFailureExitCode(kServiceExitConfigFailure);
  }
  void ServiceExecute() override {
    TService::ServiceExecute();
    if (FMode == ChildMode::HangAfterStop) std::promise<void>().get_future().wait();
  }

 private:
  ChildMode FMode;
  std::thread::id FMainThread;
};

int RunChildService(const std::string& notifyPath, const std::string& errPath, ChildMode mode) {
  setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
  const std::thread::id mainThread = std::this_thread::get_id();
  char program[] = "klduploader";
  char* argv[] = {program, nullptr};
  const Platform platform = SystemPlatform();
  return RunServiceApplication(1, argv, platform, [&] {
    return std::make_unique<ChildService>(platform, mode, mainThread);
  });
}

// Makes every later signalfd call of this process fail with EPERM, so the
// control dispatcher cannot start; every other call works as before.
bool RefuseSignalDescriptors() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_signalfd4, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The service application whose control dispatcher cannot start; then a
// call posted to the main thread fails. Its error must not reach the service
// object, which is gone by then. Exit code 0 when all went as expected.
int RunWithoutDispatcher(const std::string& errPath) {
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
  RecordingEventLog events;
  RecordingStatusReporter status;
  const Platform platform = SystemPlatform();
  if (!RefuseSignalDescriptors()) return 5;
  char program[] = "klduploader";
  char* argv[] = {program, nullptr};
  const int code = RunServiceApplication(1, argv, platform, [&] {
    return std::make_unique<FakeService>(ServicePlatform{&events, &status}, test::FakeBehaviour{});
  });
  MainQueue().Post([] { throw test::EServiceTestFailure("late call"); });
  MainQueue().RunPendingTasks();
  if (code != 1) return 2;
  if (!status.States().empty()) return 3;  // the service never ran
  return events.Entries().empty() ? 0 : 4;
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FListener.Bound()) << FListener.Path(); }

  // Held in place (not on the heap): the child ends inside the constructor.
  ChildProcess* StartChild(ChildMode mode) {
    FChild.emplace([this, mode] { return RunChildService(FListener.Path(), ErrPath(), mode); });
    return &*FChild;
  }
  std::string ErrPath() const { return FScratch / "stderr.txt"; }

  kld::test::ScratchFolder FScratch;
  NotifyListener FListener{FScratch / "notify"};
  std::optional<ChildProcess> FChild;
};

const char* const Starting = "STATUS=Starting";
const char* const SendRanOnMain = "X_SENDRAN=main";
const char* const Ready = "READY=1\nSTATUS=Running";
const char* const Stopping = "STOPPING=1\nSTATUS=Stopping";
const char* const Stopped = "STATUS=Stopped";

class StopSignalTest : public ServiceProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, EndsTheServiceWithCodeZero) {
  ChildProcess* child = StartChild(ChildMode::RunUntilStopped);
  ASSERT_TRUE(child->Started());
  std::vector<std::string> messages;
  ASSERT_TRUE(FListener.ReceiveUntil(Ready, messages)) << ::testing::PrintToString(messages);
  ::kill(child->Pid(), GetParam());
  const int status = child->Wait();
  FListener.Drain(messages);

  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(messages,
            (std::vector<std::string>{Starting, SendRanOnMain, Ready, Stopping, Stopped}));
  EXPECT_EQ(kld::test::ReadBytes(ErrPath()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

// A failed start ends the process with 1, or with the code the service set:
// 78 when its configuration is at fault.
class FailedStartTest : public ServiceProcessTest,
                        public ::testing::WithParamInterface<std::pair<ChildMode, int>> {};

TEST_P(FailedStartTest, EndsWithoutReadyAndWithAFailureCode) {
  ChildProcess* child = StartChild(GetParam().first);
  ASSERT_TRUE(child->Started());
  const int status = child->Wait();
  std::vector<std::string> messages;
  FListener.Drain(messages);

  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), GetParam().second);
  EXPECT_EQ(messages, (std::vector<std::string>{Starting, SendRanOnMain, Stopped}));
}

INSTANTIATE_TEST_SUITE_P(Codes, FailedStartTest,
                         ::testing::Values(std::make_pair(ChildMode::StartFails, 1),
                                           std::make_pair(ChildMode::StartFailsForConfiguration, 78)),
                         [](const ::testing::TestParamInfo<std::pair<ChildMode, int>>& info) {
                           return info.param.second == 1 ? "Other" : "Configuration";
                         });

TEST_F(ServiceProcessTest, FurtherSignalWhileStoppingEndsTheProcessAtOnce) {
  ChildProcess* child = StartChild(ChildMode::HangAfterStop);
  ASSERT_TRUE(child->Started());
  std::vector<std::string> messages;
  ASSERT_TRUE(FListener.ReceiveUntil(Ready, messages)) << ::testing::PrintToString(messages);
  ::kill(child->Pid(), SIGTERM);
  ASSERT_TRUE(FListener.ReceiveUntil(Stopping, messages)) << ::testing::PrintToString(messages);
  ::kill(child->Pid(), SIGINT);
  const int status = child->Wait();

  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_NE(kld::test::ReadBytes(ErrPath()).find("further stop signal"), std::string::npos);
}

TEST_F(ServiceProcessTest, TheSameSignalDeliveredTwiceIsOneStop) {
  ChildProcess* child = StartChild(ChildMode::HangAfterStop);
  ASSERT_TRUE(child->Started());
  std::vector<std::string> messages;
  ASSERT_TRUE(FListener.ReceiveUntil(Ready, messages)) << ::testing::PrintToString(messages);
  ::kill(child->Pid(), SIGINT);
  ASSERT_TRUE(FListener.ReceiveUntil(Stopping, messages)) << ::testing::PrintToString(messages);
  // The repeated SIGINT is read before SIGTERM (lower numbers first), so the
  // exit code tells which of the two ended the process.
  ::kill(child->Pid(), SIGINT);
  ::kill(child->Pid(), SIGTERM);
  const int status = child->Wait();

  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

TEST_F(ServiceProcessTest, ADispatcherThatCannotStartLeavesNoErrorHandlerBehind) {
  ChildProcess child([this] { return RunWithoutDispatcher(ErrPath()); });
  ASSERT_TRUE(child.Started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kld::test::ReadBytes(ErrPath()),
            "Service KLDUploader cannot run: cannot create the signal descriptor: "
            "Operation not permitted\n");
}

}  // namespace
}  // namespace kld::platform
