/*
 * Checks that the system event log sends each entry to syslog with the daemon facility, the
 * priority for its type, and the service name with the writer's pid. A child process unshares its
 * mount namespace, mounts an empty tmpfs over /dev and binds its own datagram socket at /dev/log,
 * so the library's writes land there. The child passes each received datagram back through a pipe,
 * one per entry, and the parent splits and checks them. Where the namespace cannot be made, the
 * child reports SKIP and the test is skipped.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "platform/child_process_support.h"

namespace kld::platform {
namespace {

using test::ChildProcess;

// Split steps past this separator with end + 1, so it must stay a single character.
const char* const Separator = "\x1e";

struct TypeCase {
  EventType type;
  int priority;  // what syslog must receive
};

// Order matters: the child writes entry i with type i, and the parent compares datagram i with
// priority i.
const std::vector<TypeCase>& TypeCases() {
  static const std::vector<TypeCase> cases = {{EventType::Error, LOG_DAEMON | LOG_ERR},
                                              {EventType::Warning, LOG_DAEMON | LOG_WARNING},
                                              {EventType::Information, LOG_DAEMON | LOG_INFO}};
  return cases;
}

// The text of every entry holds format characters: written as a format they
// would be expanded or crash.
std::string EntryText(size_t index) { return "entry " + std::to_string(index) + " %s %n %d%%"; }

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// In a private mount namespace with a fresh /dev, listens on /dev/log,
// writes one entry per event type and reports the datagrams through
// reportFd, separated; "SKIP:" + reason when the namespace is not possible.
int CaptureSyslogInChild(int reportFd) {
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != reportFd) ::close(fd);  // no inherited connection to a real syslog
  }
  // The root is made private recursively first, so the tmpfs over /dev stays inside this namespace
  // and never shows in the parent's.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
    WriteAll(reportFd, std::string("SKIP:") + std::strerror(errno));
    // Exit code 0 with a SKIP report: the parent checks the exit status first and only then looks
    // for SKIP.
    return 0;
  }
  const int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  // Exit code 1 makes the parent's status assertion fail.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  for (size_t i = 0; i < TypeCases().size(); ++i) {
    SystemEventLog().WriteEventLog(EntryText(i), TypeCases()[i].type, 3, 9);
    char buffer[2048];
    // MSG_DONTWAIT keeps the child from blocking when no datagram arrived; the entry is then
    // reported empty and the parent's prefix check fails on it.
    const ssize_t n = ::recv(listener, buffer, sizeof buffer, MSG_DONTWAIT);
    // Every report ends with a separator, even an empty one, so Split yields exactly one part per
    // entry.
    WriteAll(reportFd, (n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "") + Separator);
  }
  return 0;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Text after the last separator is dropped; since each part is closed by a separator, that tail
  // is always empty here.
  for (size_t end; (end = text.find(Separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

TEST(SystemEventLogTest, WritesEntriesToSyslogAsDaemonUnderTheServiceName) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ChildProcess child([&] { return CaptureSyslogInChild(pipeFds[1]); });
  ::close(pipeFds[1]);
  ASSERT_TRUE(child.Started());
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipeFds[0]);
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (report.rfind("SKIP:", 0) == 0) GTEST_SKIP() << "no private mount namespace: " << report;

  const std::vector<std::string> datagrams = Split(report);
  ASSERT_EQ(datagrams.size(), TypeCases().size()) << report;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const std::string& datagram = datagrams[i];
    // Each datagram must start with the priority in angle brackets, e.g. <27> for LOG_DAEMON |
    // LOG_ERR (24 + 3).
    EXPECT_EQ(datagram.rfind("<" + std::to_string(TypeCases()[i].priority) + ">", 0), 0u)
        << datagram;
    // The datagram must end with the service name, the child's pid and the entry text unchanged,
    // which shows the format characters were not expanded.
    const std::string tail = "KLDUploader[" + std::to_string(child.Pid()) + "]: " + EntryText(i);
    ASSERT_GE(datagram.size(), tail.size()) << datagram;
    EXPECT_EQ(datagram.substr(datagram.size() - tail.size()), tail);
  }
}

}  // namespace
}  // namespace kld::platform
