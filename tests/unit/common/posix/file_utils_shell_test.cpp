// Starting a program with a parameter text.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "common/file_utils.h"
#include "common/file_utils_test_support.h"
#include "support/fifo_line.h"

namespace kld {
namespace {

using test::PutFile;
using test::ReadLineFrom;
using test::ScratchFolder;


TEST(ShellOpenTest, ParametersAreSplitAtBlanks) {
  ScratchFolder tmp;
  const std::string fifo = tmp / "answer";
  // The script answers through a FIFO, so reading it waits until the started program has run.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The blank in the script's name checks that the program path itself is never split.
  PutFile(tmp / "show args.sh", "#!/bin/sh\necho \"$#|$1|$2|$3\" > \"" + fifo + "\"\n");
  ASSERT_EQ(::chmod((tmp / "show args.sh").c_str(), 0755), 0);

  // The double blank and the trailing blank yield no empty arguments: $# is 2 and $3 is empty.
  ShellOpen(tmp / "show args.sh", "-update  now ");
  EXPECT_EQ(ReadLineFrom(fifo), "2|-update|now|");
}

TEST(ShellOpenTest, MissingProgramIsSilent) {
  ScratchFolder tmp;
  // Neither a missing program nor an empty path throws.
  EXPECT_NO_THROW(ShellOpen(tmp / "missing", "a b"));
  EXPECT_NO_THROW(ShellOpen("", ""));
}

}  // namespace
}  // namespace kld
