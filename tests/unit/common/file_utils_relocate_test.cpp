// Moving files within one file system (posix/ moves them across two).

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/file_utils.h"
#include "file_utils_test_support.h"

namespace kld {
namespace {

using test::Exists;
using test::ReadBytes;
using test::PutFile;
using test::ScratchFolder;
using test::EntryNames;

class RelocateFileTest : public ::testing::Test {
 protected:
  // Every test starts with out/take1.wav holding "audio", so content checks show which file ended
  // where.
  void SetUp() override {
    PutFile(tmp / "out/take1.wav", "audio");
  }
  ScratchFolder tmp;
};

TEST_F(RelocateFileTest, MovesWithinOneFileSystem) {
  // The third argument lets an existing target be replaced; with no target it makes no difference.
  ASSERT_TRUE(RelocateFile(tmp / "out/take1.wav", tmp / "out/renamed.wav", true));
  EXPECT_FALSE(Exists(tmp / "out/take1.wav"));
  EXPECT_EQ(ReadBytes(tmp / "out/renamed.wav"), "audio");
}

TEST_F(RelocateFileTest, ReplacesAnExistingTargetWhenAsked) {
  PutFile(tmp / "sent/take1.wav", "older");
  ASSERT_TRUE(RelocateFile(tmp / "out/take1.wav", tmp / "sent/take1.wav", true));
  EXPECT_FALSE(Exists(tmp / "out/take1.wav"));
  EXPECT_EQ(ReadBytes(tmp / "sent/take1.wav"), "audio");
}

TEST_F(RelocateFileTest, KeepsAnExistingTargetWithoutReplace) {
  PutFile(tmp / "sent/take1.wav", "older");
  // Without replace, the call fails and leaves both files as they were, and no other entry appears
  // in sent.
  EXPECT_FALSE(RelocateFile(tmp / "out/take1.wav", tmp / "sent/take1.wav", false));
  EXPECT_EQ(ReadBytes(tmp / "out/take1.wav"), "audio");
  EXPECT_EQ(ReadBytes(tmp / "sent/take1.wav"), "older");
  EXPECT_EQ(EntryNames(tmp / "sent"), std::vector<std::string>{"take1.wav"});
}

TEST_F(RelocateFileTest, IntoAnExistingFolderKeepsTheName) {
  ASSERT_TRUE(std::filesystem::create_directory(tmp / "sent"));
  // A target that is an existing folder, given with or without a trailing delimiter, receives the
  // file under its own name.
  ASSERT_TRUE(RelocateFile(tmp / "out/take1.wav", tmp / "sent", true));
  EXPECT_FALSE(Exists(tmp / "out/take1.wav"));
  EXPECT_EQ(ReadBytes(tmp / "sent/take1.wav"), "audio");

  PutFile(tmp / "out/take2.wav", "second");
  ASSERT_TRUE(RelocateFile(tmp / "out/take2.wav", tmp / "sent/", false));
  EXPECT_EQ(ReadBytes(tmp / "sent/take2.wav"), "second");
}

TEST_F(RelocateFileTest, MissingSourceOrUnreachableTargetFails) {
  EXPECT_FALSE(RelocateFile(tmp / "out/missing.wav", tmp / "out/x.wav", true));
  PutFile(tmp / "afile", "x");
  // The folder chain cannot be made through a regular file, and the source must stay where it was.
  EXPECT_FALSE(RelocateFile(tmp / "out/take1.wav", tmp / "afile/sub/take1.wav", true));
  EXPECT_EQ(ReadBytes(tmp / "out/take1.wav"), "audio");
}

}  // namespace
}  // namespace kld
