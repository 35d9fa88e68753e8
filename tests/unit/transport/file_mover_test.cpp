/*
 * Tests TfileMover's fixed audio masks and companion suffixes, and its static CheckFolder(folder,
 * role, machine). CheckFolder rejects an empty path, creates missing folders, and proves access by
 * creating and then removing the probe file filemover_pc_<computer name>.tmp. A failure raises
 * EFileMoverError, whose message wraps the role, the folder as passed, and the class and text of
 * the creation error. ExpectedAccessMessage builds that text by creating the same probe itself, so
 * the expectations follow whatever platform::File::Create raises. NamedMachine fixes the computer
 * name, and with it the probe name.
 */
#include "transport/file_mover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "platform/files.h"
#include "support/scratch_folder.h"

namespace kld {
namespace {

namespace fs = std::filesystem;

// These role strings appear only inside the messages CheckFolder builds.
const std::string kOutboxRole = "KLDUploader::OriginFolder (outbox)";
const std::string kSentRole = "KLDUploader::TargetFolder (sentfiles)";

// A machine whose name the test chooses; everything else is the real one.
class NamedMachine : public platform::MachineInfoWrapper {
 public:
  // Wraps the real machine information and replaces only ComputerName.
  explicit NamedMachine(std::string name)
      : MachineInfoWrapper(platform::SystemMachineInfo()), FName(std::move(name)) {}
  std::string ComputerName() const override { return FName; }

 private:
  std::string FName;
};

// Lists the names directly inside folder, without recursion. Iteration order is unspecified, so
// the tests compare only lists that are empty or hold one name.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The message the check raises for a folder whose probe file cannot be
// created: the creation error's own class and text, wrapped.
std::string ExpectedAccessMessage(const std::string& role, const std::string& folder,
                                  const std::string& probe) {
  // The probe is expected to fail to create. If it is created instead, the test fails and the
  // empty result makes the compared message wrong as well.
  try {
    platform::File::Create(probe);
  } catch (const Exception& e) {
    return "Invalid or forbidden access to \"" + role + "\" folder (" + folder + "). Error " +
           e.ClassName() + ":" + e.Message();
  }
  ADD_FAILURE() << "the probe could be created: " << probe;
  return {};
}

// Any other exception type passes through to the test. "(no error)" makes a check that
// unexpectedly passed show up in the EXPECT_EQ output.
std::string CheckFolderFailure(const std::string& folder, const std::string& role,
                               const MachineInfo& machine) {
  try {
    TfileMover::CheckFolder(folder, role, machine);
  } catch (const EFileMoverError& e) {
    return e.Message();
  }
  return "(no error)";
}

class FileMoverTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  // With this name the probe is filemover_pc_WS042.tmp.
  NamedMachine machine{"WS042"};
};

// Both lists are compared as vectors, so their order matters as well as their content.
TEST_F(FileMoverTest, ListsMasksAndCompanionSuffixesInOrder) {
  const TfileMover mover;
  EXPECT_EQ((std::vector<std::string>{"*.dss", "*.ds2", "*.ogg", "*.wma", "*.mp3", "*.wav"}),
            mover.AudioMasks().Lines());
  EXPECT_EQ((std::vector<std::string>{"$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err"}),
            mover.CompanionSuffixes().Lines());
}

TEST_F(FileMoverTest, EmptyFolderMustBeSpecified) {
  for (const std::string& role : {kOutboxRole, kSentRole}) {
    EXPECT_EQ("The folder \"" + role + "\" must be specified",
              CheckFolderFailure("", role, machine));
  }
}

// Every missing folder along the path is created, and the probe is removed again afterwards.
TEST_F(FileMoverTest, DeepMissingFolderIsCreatedAndLeftEmpty) {
  const std::string folder = scratch / "a/b/c/outbox";
  TfileMover::CheckFolder(folder, kOutboxRole, machine);
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(EntriesOf(folder).empty());
}

TEST_F(FileMoverTest, ExistingFolderWithTrailingDelimiterKeepsItsFiles) {
  scratch.Write("a.wav", "audio");
  // The path ends with a delimiter; the file already in the folder is left alone.
  TfileMover::CheckFolder(scratch.DirPath(), kSentRole, machine);
  EXPECT_EQ(std::vector<std::string>{"a.wav"}, EntriesOf(scratch.Path()));
}

// A probe left by this machine is overwritten and then removed; a probe carrying another machine's
// name stays.
TEST_F(FileMoverTest, StaleProbeIsReplacedAndRemoved) {
  scratch.Write("filemover_pc_WS042.tmp", "left from an earlier run");
  scratch.Write("filemover_pc_OTHER.tmp", "another machine's probe");
  TfileMover::CheckFolder(scratch.Path(), kOutboxRole, machine);
  EXPECT_EQ(std::vector<std::string>{"filemover_pc_OTHER.tmp"}, EntriesOf(scratch.Path()));
}

// The folders are created at data/outbox with no extra entries from the empty segments between
// doubled delimiters. In the failure message, the folder is shown as passed while the probe path
// has the doubles folded.
TEST_F(FileMoverTest, DoubledDelimitersAreFoldedButTheMessageShowsThePathAsPassed) {
  const std::string folder = scratch.Path() + test::NativePath("//data//outbox");
  TfileMover::CheckFolder(folder, kOutboxRole, machine);
  EXPECT_TRUE(fs::is_directory(scratch / "data/outbox"));
  EXPECT_EQ(std::vector<std::string>{"data"}, EntriesOf(scratch.Path()));

  scratch.Write("afile", "not a folder");
  const std::string blocked = scratch.Path() + test::NativePath("//afile//outbox");
  EXPECT_EQ(ExpectedAccessMessage(kOutboxRole, blocked,
                                  scratch / "afile/outbox/filemover_pc_WS042.tmp"),
            CheckFolderFailure(blocked, kOutboxRole, machine));
}

TEST_F(FileMoverTest, PathThroughARegularFileFailsWithRoleFolderClassAndMessage) {
  scratch.Write("afile", "not a folder");
  const std::string folder = scratch / "afile/sub";
  const std::string message = CheckFolderFailure(folder, kSentRole, machine);
  EXPECT_EQ(ExpectedAccessMessage(kSentRole, folder, folder + test::NativePath("/filemover_pc_WS042.tmp")), message);
  // The creation error is expected to be EFCreateError, because a regular file stands in the path.
  EXPECT_EQ(0u, message.find("Invalid or forbidden access to \"" + kSentRole + "\" folder (" +
                             folder + "). Error EFCreateError:Cannot create file "))
      << message;
}

// A computer name that is empty, or that cannot be read because ComputerName throws, gives the
// probe name filemover_pc_.tmp; the exception from ComputerName does not escape CheckFolder.
TEST_F(FileMoverTest, UnknownComputerNameGivesBareMachineTag) {
  class FailingMachine : public platform::MachineInfoWrapper {
   public:
    FailingMachine() : MachineInfoWrapper(platform::SystemMachineInfo()) {}
    std::string ComputerName() const override { throw EOSError("no computer name"); }
  };
  const NamedMachine unnamed("");
  const FailingMachine failing;
  scratch.Write("afile", "not a folder");
  const std::string folder = scratch / "afile";
  for (const MachineInfo* m : {static_cast<const MachineInfo*>(&unnamed),
                               static_cast<const MachineInfo*>(&failing)}) {
    EXPECT_EQ(ExpectedAccessMessage(kOutboxRole, folder, folder + test::NativePath("/filemover_pc_.tmp")),
              CheckFolderFailure(folder, kOutboxRole, *m));
  }
  // With a usable folder the check succeeds and leaves nothing behind.
  const std::string good = scratch / "good";
  TfileMover::CheckFolder(good, kOutboxRole, failing);
  EXPECT_TRUE(EntriesOf(good).empty());
}

// A folder with the probe's name blocks the probe's creation, so the check fails with the creation
// error and the folder is left in place.
TEST_F(FileMoverTest, FolderNamedLikeTheProbeIsNotRemovedAndFailsTheCheck) {
  fs::create_directory(scratch / "filemover_pc_WS042.tmp");
  const std::string message = CheckFolderFailure(scratch.Path(), kOutboxRole, machine);
  EXPECT_EQ(ExpectedAccessMessage(kOutboxRole, scratch.Path(),
                                  scratch / "filemover_pc_WS042.tmp"),
            message);
  EXPECT_TRUE(fs::is_directory(scratch / "filemover_pc_WS042.tmp"));
}

}  // namespace
}  // namespace kld
