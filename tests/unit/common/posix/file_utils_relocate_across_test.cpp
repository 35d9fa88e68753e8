// Moving files across two file systems: /dev/shm, or a tmpfs in a mount
// namespace of its own.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/file_utils.h"
#include "common/file_utils_test_support.h"
#include "support/file_mode.h"

namespace kld {
namespace {

using test::Exists;
using test::ReadBytes;
using test::PutFile;
using test::ScratchFolder;
using test::EntryNames;

// Every test gets its own scratch folder whose out/ already holds take1.wav with the text "audio".
// Listings of out/ therefore include take1.wav beside the test's own files.
class RelocateFileAcrossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(tmp / "out/take1.wav", "audio");
  }
  ScratchFolder tmp;
};

// Runs body with a folder on another file system than tmp: /dev/shm when it
// is one, else a tmpfs mounted in a private mount namespace of a child
// process. Skips the test when neither can be had.
void WithSecondFileSystem(const ScratchFolder& tmp,
                          const std::function<void(const std::string&)>& body) {
  // Device numbers tell the two file systems apart. A zero device for /dev/shm is treated like no
  // /dev/shm at all.
  const dev_t here = test::DeviceOf(tmp.Path());
  if (test::DeviceOf("/dev/shm") != 0 && test::DeviceOf("/dev/shm") != here) {
    // If no scratch folder can be made under /dev/shm, control falls through to the tmpfs route
    // instead of skipping.
    if (const std::unique_ptr<ScratchFolder> shm = test::ScratchFolderBelow("/dev/shm")) {
      body(shm->DirPath());
      return;
    }
  }
  // The mount point is created in the parent on tmp's file system, so the child only has to mount
  // over it.
  const std::string mountPoint = tmp / "mnt";
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
  // The new mount namespace is entered only in the forked child, so the parent's mounts stay as
  // they were. The body also runs in the child, and its gtest failures reach the parent only
  // through the exit code.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 2;
    // Making "/" recursively private before mounting keeps the tmpfs from propagating out of the
    // new namespace. If any of the three calls fails, rc stays 2.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("kldtest", mountPoint.c_str(), "tmpfs", 0, nullptr) == 0) {
      body(mountPoint + "/");
      // Exit codes are 0 when the body passed, 1 when it recorded a failure (an ASSERT inside body
      // only returns from the lambda), and 2 when no mount could be set up.
      rc = ::testing::Test::HasFailure() ? 1 : 0;
    }
    ::_exit(rc);
  }
  int status = 0;
  // Only a normal exit is accepted, so a child killed by a signal fails here.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 2 becomes a skip, not a failure.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no second file system available";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in the child process, see above";
}

TEST_F(RelocateFileAcrossTest, AcrossFileSystemsCopiesThenDeletes) {
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    PutFile(other + "far.wav", "remote audio");
    // If both paths shared a device, the move could be a plain rename and would prove nothing
    // about copying.
    ASSERT_NE(test::DeviceOf(other), test::DeviceOf(tmp.Path()));
    // The target does not exist yet, so the move must copy the bytes across and then delete the
    // source.
    ASSERT_TRUE(RelocateFile(other + "far.wav", tmp / "out/near.wav", true));
    EXPECT_FALSE(Exists(other + "far.wav"));
    EXPECT_EQ(ReadBytes(tmp / "out/near.wav"), "remote audio");
    // out/ must hold exactly these two names, so the copy leaves no temporary entry behind.
    EXPECT_EQ(EntryNames(tmp / "out"), (std::vector<std::string>{"near.wav", "take1.wav"}));
  });
}

// A copied file keeps what a rename would have kept: who may read it, and
// when it was last written.
TEST_F(RelocateFileAcrossTest, AcrossFileSystemsKeepsPermissionsAndLastWriteTime) {
  // With a zero umask, a target created with default permissions would show them unmasked, so 0600
  // can only come from the source.
  const test::ScopedUmask umask(0);
  const std::string source = tmp / "out/take1.wav";
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
  const timespec written{1204722429, 500000000};  // a moment in March 2008
  const timespec times[2] = {written, written};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    ASSERT_TRUE(RelocateFile(source, other + "take1.wav", true));
    struct stat st {};
    ASSERT_EQ(::stat((other + "take1.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The nanosecond part (half a second) checks that the copy keeps sub-second precision, not
    // just whole seconds.
    EXPECT_EQ(st.st_mtim.tv_sec, written.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, written.tv_nsec);
  });
}

TEST_F(RelocateFileAcrossTest, AcrossFileSystemsIntoAnExistingFolder) {
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    // The target is the folder itself, ending in "/", and the file arrives inside it under its own
    // name.
    ASSERT_TRUE(RelocateFile(tmp / "out/take1.wav", other, true));
    EXPECT_FALSE(Exists(tmp / "out/take1.wav"));
    EXPECT_EQ(ReadBytes(other + "take1.wav"), "audio");
    EXPECT_EQ(EntryNames(other), std::vector<std::string>{"take1.wav"});
  });
}

TEST_F(RelocateFileAcrossTest, AcrossFileSystemsReplacesOnlyWhenAsked) {
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    PutFile(other + "take1.wav", "older");
    // With replacing off and the target present, the call fails and neither file changes.
    EXPECT_FALSE(RelocateFile(tmp / "out/take1.wav", other + "take1.wav", false));
    EXPECT_EQ(ReadBytes(tmp / "out/take1.wav"), "audio");
    EXPECT_EQ(ReadBytes(other + "take1.wav"), "older");

    ASSERT_TRUE(RelocateFile(tmp / "out/take1.wav", other + "take1.wav", true));
    EXPECT_FALSE(Exists(tmp / "out/take1.wav"));
    EXPECT_EQ(ReadBytes(other + "take1.wav"), "audio");
    EXPECT_EQ(EntryNames(other), std::vector<std::string>{"take1.wav"});
  });
}

TEST_F(RelocateFileAcrossTest, AcrossFileSystemsFailedCopyKeepsTheSource) {
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    PutFile(other + "afile", "x");
    // afile is a regular file, so no path below it can be created and the copy fails before
    // writing anything.
    EXPECT_FALSE(RelocateFile(tmp / "out/take1.wav", other + "afile/take1.wav", true));
    EXPECT_EQ(ReadBytes(tmp / "out/take1.wav"), "audio");
    // No partial file is left beside afile.
    EXPECT_EQ(EntryNames(other), std::vector<std::string>{"afile"});
  });
}

// The longest name a folder can hold still arrives under that name.
TEST_F(RelocateFileAcrossTest, AcrossFileSystemsLongestName) {
  // 251 characters plus ".wav" make 255 bytes in one path component.
  const std::string name = std::string(251, 'n') + ".wav";
  PutFile(tmp / name, "long");
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    ASSERT_TRUE(RelocateFile(tmp / name, other, true));
    EXPECT_FALSE(Exists(tmp / name));
    EXPECT_EQ(ReadBytes(other + name), "long");
    EXPECT_EQ(EntryNames(other), std::vector<std::string>{name});
  });
}

// A large file arrives whole, and nothing but the target remains beside it.
TEST_F(RelocateFileAcrossTest, AcrossFileSystemsLargeContentArrivesWhole) {
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // Each byte is i * 131 % 251, for example 2 * 131 = 262, and 262 % 251 = 11. The pattern repeats
  // only every 251 bytes, so a shifted or repeated block shows up as a mismatch. The extra 17
  // bytes leave a tail that is no whole power-of-two block.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  PutFile(tmp / "out/big.wav", content);
  WithSecondFileSystem(tmp, [&](const std::string& other) {
    ASSERT_TRUE(RelocateFile(tmp / "out/big.wav", other + "big.wav", true));
    EXPECT_FALSE(Exists(tmp / "out/big.wav"));
    // EXPECT_TRUE on == keeps a failure from printing two strings of several megabytes.
    EXPECT_TRUE(ReadBytes(other + "big.wav") == content);
    EXPECT_EQ(EntryNames(other), std::vector<std::string>{"big.wav"});
  });
}

}  // namespace
}  // namespace kld
