// Starting a program with a parameter text.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "common/file_utils.h"
#include "file_utils_test_support.h"

namespace kld {
namespace {

using test::PutFile;
using test::ScratchFolder;

// Reads one line from a FIFO. The wait is bounded only so a program that
// never starts cannot hang the run; a healthy run never comes near it.
std::string ReadLineFrom(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "";
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1 && c == '\n') break;
    if (n == 1) line += c;
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
  }
  ::close(fd);
  return line;
}

TEST(ShellOpenTest, ParametersAreSplitAtBlanks) {
  ScratchFolder tmp;
  ASSERT_TRUE(tmp.Valid());
  const std::string fifo = tmp / "answer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PutFile(tmp / "show args.sh", "#!/bin/sh\necho \"$#|$1|$2|$3\" > \"" + fifo + "\"\n");
  ASSERT_EQ(::chmod((tmp / "show args.sh").c_str(), 0755), 0);

  ShellOpen(tmp / "show args.sh", "-update  now ");
  EXPECT_EQ(ReadLineFrom(fifo), "2|-update|now|");
}

TEST(ShellOpenTest, MissingProgramIsSilent) {
  ScratchFolder tmp;
  EXPECT_NO_THROW(ShellOpen(tmp / "missing", "a b"));
  EXPECT_NO_THROW(ShellOpen("", ""));
}

}  // namespace
}  // namespace kld
