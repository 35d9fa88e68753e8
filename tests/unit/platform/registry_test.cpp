/*
 * Exercises HiveFileRegistry, which keeps each registry hive as one .reg text file and answers key
 * and value queries from the parsed contents of that file. ScratchRegistry puts both hive files in
 * a fresh folder, so each test starts with neither file present. The cases cover where the hive
 * files live for a given environment, reads of a missing file, the creation of folder and file on
 * the first write, rewrites that keep other content, typed reads and enumeration order. They also
 * check that a malformed or unwritable hive raises ERegistryException and leaves the file as it
 * was.
 */
#include "platform/posix/hive_file_registry.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "platform/registry_test_support.h"

namespace kld::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using kld::test::kRegHeader;
using kld::test::ReadBytes;
using kld::test::ScratchRegistry;

const RegistryHive kUser = RegistryHive::CurrentUser;
const RegistryHive kMachine = RegistryHive::LocalMachine;

// Lists the entry names directly inside the folder, in the order directory_iterator gives them,
// which the standard does not specify. The one caller expects a single entry, so the order does
// not matter there.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// The values of KLD_REGISTRY_DIR, XDG_CONFIG_HOME and HOME ("" when unset).
struct HiveFileCase {
  const char* label;
  RegistryEnvironment environment;
  RegistryHive hive;
  // The full hive file path that HiveFile must return.
  std::string expected;
  friend void PrintTo(const HiveFileCase& c, std::ostream* os) { *os << c.label; }
};

class RegistryHiveFileTest : public ::testing::TestWithParam<HiveFileCase> {};

// RegistryFoldersFor turns the three variables into the user and machine folders, and HiveFile
// adds user.reg or machine.reg to the folder of the hive asked for.
TEST_P(RegistryHiveFileTest, FollowsTheEnvironment) {
  const HiveFileCase& c = GetParam();
  EXPECT_EQ(HiveFileRegistry(RegistryFoldersFor(c.environment)).HiveFile(c.hive), c.expected);
}

// When KLD_REGISTRY_DIR is set it holds both hive files and wins over the other variables.
// Otherwise the user hive goes under XDG_CONFIG_HOME, or under HOME/.config when that is empty,
// and the machine hive goes under /etc. A trailing slash on a folder does not double the
// separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryHiveFileTest,
    ::testing::Values(
        HiveFileCase{"user_home", {"", "", "/home/u"}, kUser, "/home/u/.config/klduploader/user.reg"},
        HiveFileCase{"user_xdg", {"", "/x/cfg", "/home/u"}, kUser, "/x/cfg/klduploader/user.reg"},
        HiveFileCase{"user_xdg_slash", {"", "/x/cfg/", "/home/u"}, kUser,
                     "/x/cfg/klduploader/user.reg"},
        HiveFileCase{"machine", {"", "/x/cfg", "/home/u"}, kMachine, "/etc/klduploader/machine.reg"},
        HiveFileCase{"override_user", {"/t/reg", "/x/cfg", "/home/u"}, kUser, "/t/reg/user.reg"},
        HiveFileCase{"override_machine", {"/t/reg/", "", "/home/u"}, kMachine,
                     "/t/reg/machine.reg"}),
    [](const auto& info) { return std::string(info.param.label); });

// A hive file that does not exist reads as an empty hive: no key, no value names, no subkeys,
// empty text and no value. The last check shows that none of these reads created the folder.
TEST(RegistryTest, MissingFileIsAnEmptyHiveAndReadsCreateNothing) {
  ScratchRegistry registry("not-yet");
  EXPECT_FALSE(registry.Get().KeyExists(kUser, "Software"));
  EXPECT_TRUE(registry.Get().ValueNames(kUser, "Software\\Quorbeline").empty());
  EXPECT_TRUE(registry.Get().SubKeyNames(kUser, "Software").empty());
  EXPECT_EQ(registry.Get().ReadText(kUser, "Software", "x"), "");
  EXPECT_FALSE(registry.Get().ReadValue(kMachine, "Software", "x").has_value());
  EXPECT_FALSE(std::filesystem::exists(registry.Dir()));
}

// The hive folder is two levels below the scratch folder and must be created. The second write
// spells the key and name in other letter case, so it replaces the first value in place and takes
// the new spelling of the name. The trailing backslash on the path is ignored.
TEST(RegistryTest, WriteCreatesFolderAndFileAndLeavesNoTemporaryFile) {
  ScratchRegistry registry("deep/er");
  registry.Get().WriteString(kUser, "Software\\Quorbeline\\KLDCONFIG\\", "serverurl", "https://host.test/");
  registry.Get().WriteString(kUser, "software\\quorbeline\\kldconfig", "SERVERURL", "https://other.test/");
  registry.Get().WriteString(kUser, "Software\\Quorbeline\\KLDCONFIG\\proxy", "port", "8080");

  EXPECT_EQ(ReadBytes(registry.UserFile()),
            kRegHeader +
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\KLDCONFIG]\r\n"
                "\"SERVERURL\"=\"https://other.test/\"\r\n"
                "\r\n"
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\KLDCONFIG\\proxy]\r\n"
                "\"port\"=\"8080\"\r\n"
                "\r\n");
  EXPECT_THAT(FolderNames(registry.Dir()), ElementsAre("user.reg"));
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  struct stat st {};
  ASSERT_EQ(::stat(registry.UserFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Writing the user hive does not touch the machine hive file.
  EXPECT_FALSE(std::filesystem::exists(registry.MachineFile()));
}

// A write produces the file again from its parsed contents. The comment line is dropped, while the
// other hive's section and the hex(2) and hex values come back in their written forms, and the new
// value is added at the end of its key.
TEST(RegistryTest, RewriteKeepsEverythingElseInTheFile) {
  ScratchRegistry registry;
  const std::string original =
      kRegHeader +
      "; kept as data, not as text\r\n"
      "[HKEY_LOCAL_MACHINE\\Other]\r\n\"a\"=dword:00000001\r\n\r\n"
      "[HKEY_CURRENT_USER\\K]\r\n\"b\"=hex(2):41,00,00,00\r\n\"c\"=hex:01,02\r\n";
  registry.Folder().Write("user.reg", original);
  registry.Get().WriteString(kUser, "K", "d", "new");
  EXPECT_EQ(ReadBytes(registry.UserFile()),
            kRegHeader +
                "[HKEY_LOCAL_MACHINE\\Other]\r\n\"a\"=dword:00000001\r\n\r\n"
                "[HKEY_CURRENT_USER\\K]\r\n\"b\"=hex(2):41,00,00,00\r\n\"c\"=hex:01,02\r\n"
                "\"d\"=\"new\"\r\n\r\n");
}

// Values of the machine hive are read with their types. Names match without regard to letter case,
// and a quoted string loses its escapes. The hex(2) data becomes ExpandString text without the
// terminating NUL, and DWORD data also appears as a number in the dword field.
TEST(RegistryTest, ReadsTypedValuesOfTheMachineHive) {
  ScratchRegistry registry;
  registry.Folder().Write(
      "machine.reg",
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
      "\"RegisteredOwner\"=\"Owner \\\"Q\\\"\"\n"
      "\"SystemRoot\"=hex(2):43,00,3a,00,5c,00,00,00\n"
      "\"Level\"=dword:0000001f\n"
      "\"Blob\"=hex:00,ff\n");
  const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

  const auto owner = registry.Get().ReadValue(kMachine, key, "registeredowner");
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->type, RegValueType::String);
  EXPECT_EQ(owner->data, "Owner \"Q\"");

  const auto root = registry.Get().ReadValue(kMachine, key, "SystemRoot");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->type, RegValueType::ExpandString);
  EXPECT_EQ(root->data, "C:\\");

  EXPECT_EQ(registry.Get().FindValue(kMachine, key, "RegisteredOwner")->data, "Owner \"Q\"");

  const auto level = registry.Get().ReadValue(kMachine, key, "Level");
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(level->type, RegValueType::DWord);
  EXPECT_EQ(level->dword, 31u);

  const auto blob = registry.Get().ReadValue(kMachine, key, "Blob");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->type, RegValueType::Binary);
  EXPECT_EQ(blob->data, std::string("\0\xff", 2));

  EXPECT_FALSE(registry.Get().ReadValue(kMachine, key, "Missing").has_value());
  // Each hive has its own file, so a machine value cannot be seen through the user hive.
  EXPECT_FALSE(registry.Get().ReadValue(kUser, key, "Level").has_value());  // other hive
  // ReadText accepts an ExpandString value as well as a String one.
  EXPECT_EQ(registry.Get().ReadText(kMachine, key, "SystemRoot"), "C:\\");
}

// ReadText on a DWORD raises, with a message that names the value, instead of giving its bytes as
// text.
TEST(RegistryTest, ReadingANonTextValueAsTextRaises) {
  ScratchRegistry registry;
  registry.Folder().Write("user.reg", kRegHeader + "[HKEY_CURRENT_USER\\K]\r\n\"n\"=dword:00000002\r\n");
  try {
    registry.Get().ReadText(kUser, "K", "n");
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Invalid data type for 'n'");
  }
}

// Child and value names keep file order. The zeta child comes first because of its deeper inner
// section, and the later sections spelled K or k merge into the same key. The default value is
// listed as an empty name in its place.
TEST(RegistryTest, EnumeratesDirectChildrenInFileOrder) {
  ScratchRegistry registry;
  registry.Folder().Write("user.reg", kRegHeader +
                                          "[HKEY_CURRENT_USER\\K\\zeta\\inner]\r\n\r\n"
                                          "[HKEY_CURRENT_USER\\K]\r\n\"v2\"=\"\"\r\n@=\"d\"\r\n\"v1\"=\"x\"\r\n\r\n"
                                          "[HKEY_CURRENT_USER\\K\\alpha]\r\n\r\n"
                                          "[HKEY_CURRENT_USER\\k\\ZETA]\r\n\r\n");
  EXPECT_THAT(registry.Get().SubKeyNames(kUser, "K"), ElementsAre("zeta", "alpha"));
  EXPECT_THAT(registry.Get().ValueNames(kUser, "k\\"), ElementsAre("v2", "", "v1"));
  EXPECT_TRUE(registry.Get().KeyExists(kUser, "K\\Zeta"));
  EXPECT_FALSE(registry.Get().KeyExists(kUser, "K\\beta"));
}

// OpenOrCreateKey writes a section only for a key that is absent. A key implied by a deeper
// section, or one that matches an existing section in another letter case, adds nothing, so the
// file holds only the A\B section.
TEST(RegistryTest, OpenOrCreateAddsASectionOnlyForAMissingKey) {
  ScratchRegistry registry;
  registry.Get().OpenOrCreateKey(kUser, "A\\B");
  registry.Get().OpenOrCreateKey(kUser, "a");  // implied by A\B
  registry.Get().OpenOrCreateKey(kUser, "a\\b");
  EXPECT_EQ(ReadBytes(registry.UserFile()), kRegHeader + "[HKEY_CURRENT_USER\\A\\B]\r\n\r\n");
}

// The hive folder path runs through a regular file, so the folder cannot be created. Both a value
// write and OpenOrCreateKey must raise, and the message names the hive file path.
TEST(RegistryTest, WriteFailsWhenTheFolderRunsThroughAFile) {
  ScratchRegistry registry("afile/sub");
  registry.Folder().Write("afile", "not a folder");
  try {
    registry.Get().WriteString(kUser, "K", "n", "v");
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Cannot write registry file " + registry.UserFile()));
  }
  EXPECT_THROW(registry.Get().OpenOrCreateKey(kUser, "K"), ERegistryException);
}

// A hive that fails to parse raises on reads, with the file path and line number in the message. A
// write raises too and leaves the bytes as they were. ReadValue gives no value instead of raising,
// while FindValue raises.
TEST(RegistryTest, MalformedHiveIsNeitherReadNorOverwritten) {
  ScratchRegistry registry;
  const std::string broken = kRegHeader + "[HKEY_CURRENT_USER\\K]\r\n\"n\"=\"unterminated\r\n";
  registry.Folder().Write("user.reg", broken);
  try {
    registry.Get().ValueNames(kUser, "K");
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_THAT(e.Message(), HasSubstr(registry.UserFile()));
    EXPECT_THAT(e.Message(), HasSubstr("Line 4"));
  }
  EXPECT_THROW(registry.Get().WriteString(kUser, "K", "n", "v"), ERegistryException);
  EXPECT_EQ(ReadBytes(registry.UserFile()), broken);
  EXPECT_FALSE(registry.Get().ReadValue(kUser, "K", "n").has_value());
  EXPECT_THROW(registry.Get().FindValue(kUser, "K", "n"), ERegistryException);
}

// A line break in a value name or in a key path is refused before any file is created.
TEST(RegistryTest, RejectsNamesWithLineBreaks) {
  ScratchRegistry registry;
  EXPECT_THROW(registry.Get().WriteString(kUser, "K", "a\nb", "v"), ERegistryException);
  EXPECT_THROW(registry.Get().WriteString(kUser, "K\r\nX", "a", "v"), ERegistryException);
  EXPECT_FALSE(std::filesystem::exists(registry.UserFile()));
}

// Line breaks in the data, unlike in names, are allowed and come back byte for byte, CRLF
// included.
TEST(RegistryTest, TextWithLineBreaksReadsBackUnchanged) {
  ScratchRegistry registry;
  registry.Get().WriteString(kUser, "K", "note", "line one\r\nline two");
  EXPECT_EQ(registry.Get().ReadText(kUser, "K", "note"), "line one\r\nline two");
}

}  // namespace
}  // namespace kld::platform
