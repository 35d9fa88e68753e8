// System call results as values and the descriptor owner.

#include "platform/sys_call.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/posix/descriptor.h"
#include "platform/posix/os_calls.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

// A default result counts as Ok. A failed result keeps -1 and its errno, and Text gives the
// system's message for that number.
TEST(SysCallResultTest, TextIsTheSystemsTextForTheNumber) {
  EXPECT_TRUE(SysCallIntResult{}.Ok());
  const SysCallIntResult failed{-1, ENOENT, "open"};
  EXPECT_FALSE(failed.Ok());
  EXPECT_EQ(failed.Text(), "No such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
}

// Each case runs one call against a scratch folder that already holds "file". It also names the
// errno and the call name the result must carry.
struct FailingCallCase {
  const char* name;
  std::function<SysCallIntResult(const test::ScratchFolder&)> call;
  int expectedError;
  std::string expectedCall;
};

// Failure output shows the case name rather than the bytes of the std::function.
void PrintTo(const FailingCallCase& c, std::ostream* os) { *os << c.name; }

class FailingCallTest : public ::testing::TestWithParam<FailingCallCase> {};

// The reason is the one of the failed call, whatever runs after it.
TEST_P(FailingCallTest, KeepsTheErrorOfTheFailedCall) {
  test::ScratchFolder folder;
  folder.Write("file", "x");
  const SysCallIntResult result = GetParam().call(folder);
  // Clearing errno and then letting close(-1) set it to EBADF shows that the result kept its own
  // error number from the moment of the call.
  errno = 0;
  ::close(-1);  // sets errno to EBADF
  EXPECT_EQ(result.returnValue, -1);
  EXPECT_EQ(result.errorNumber, GetParam().expectedError);
  EXPECT_EQ(result.call, GetParam().expectedCall);
}

// The last lambda names each instance after its case, for example .../OpenMissing.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCallTest,
    ::testing::Values(
        FailingCallCase{"OpenMissing",
                        [](const test::ScratchFolder& f) {
                          return posix::Open(f / "missing", O_RDONLY);
                        },
                        ENOENT, "open"},
        FailingCallCase{"MakeExistingFolder",
                        [](const test::ScratchFolder& f) {
                          // The folder itself already exists, so mkdir fails with EEXIST.
                          return posix::MakeDirectory(f.Path(), 0755);
                        },
                        EEXIST, "mkdir"},
        FailingCallCase{"RenameMissing",
                        [](const test::ScratchFolder& f) {
                          return posix::Rename(f / "missing", f / "other");
                        },
                        ENOENT, "rename"},
        FailingCallCase{"RenameOntoExisting",
                        [](const test::ScratchFolder& f) {
                          // Writing "other" first makes the target exist. The existing "file"
                          // means the failure comes from the target, not the source.
                          f.Write("other", "y");
                          return posix::RenameNoReplace(f / "file", f / "other");
                        },
                        EEXIST, "renameat2"},
        FailingCallCase{"UnlinkFolder",
                        [](const test::ScratchFolder& f) { return posix::Unlink(f.Path()); },
                        EISDIR, "unlink"}),
    [](const auto& info) { return std::string(info.param.name); });

// F_GETFD returns -1 for a number that is not an open descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Ownership moves from first to second to third. The descriptor closes only when third leaves the
// scope, and moved-from owners report not open.
TEST(DescriptorTest, ClosesOnceWhenItsLastOwnerGoesAway) {
  int fd = -1;
  {
    posix::Descriptor first(posix::Open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = first.Get();
    ASSERT_GE(fd, 0);
    posix::Descriptor second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Get(), fd);
    posix::Descriptor third;
    third = std::move(second);
    // The fd is still open after both moves, so neither move closed it.
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

// A failed Open gives a descriptor that is not open. Close reports its result, and closing again
// once nothing is held still reports Ok.
TEST(DescriptorTest, FailedCallGivesNoDescriptorAndCloseReportsTheResult) {
  const posix::Descriptor none(posix::Open("/nonexistent/file", O_RDONLY));
  EXPECT_FALSE(none.IsOpen());
  posix::Descriptor open(posix::Open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int fd = open.Get();
  EXPECT_TRUE(open.Close().Ok());
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_TRUE(open.Close().Ok()) << "closing nothing succeeds";
}

}  // namespace
}  // namespace kld::platform
