/*
 * Checks the machine facts on POSIX against what the system reports directly: the host name up to
 * its first dot, the effective user, the root file system's id as drive C, and version facts with
 * no Windows family. A second fixture gives a MachineInfo that reads registry values from a
 * scratch machine hive file. Those tests check that numbers come only from dword values, that
 * value names match regardless of case, and that a malformed hive gives empty values and a single
 * warning while a missing hive or a bare header gives none.
 */
#include "platform/machine_info.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_test_support.h"

namespace kld::platform {
namespace {

// The running machine, taken by each test: made at program start it would fix
// the system's bundle before the tests that check how it is made.
class MachineInfoTest : public ::testing::Test {
 protected:
  const MachineInfo& machine = SystemMachineInfo();
};

TEST_F(MachineInfoTest, ComputerNameIsTheHostNameUpToTheFirstDot) {
  // One byte more than the longest name, and gethostname gets one byte less, so the text stays
  // terminated even if the name is cut.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
  const std::string full = host;
  EXPECT_EQ(full.substr(0, full.find('.')), machine.ComputerName());
  // A name without dots stays whole: find gives npos and substr then takes everything.
  EXPECT_EQ(std::string::npos, machine.ComputerName().find('.'));
}

TEST_F(MachineInfoTest, UserIsTheEffectiveUser) {
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(nullptr, account);
  EXPECT_EQ(account->pw_name, machine.UserName());
}

TEST_F(MachineInfoTest, LocalAccountsBelongToTheComputer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an account of the local account file";
  EXPECT_EQ("root", machine.UserName());
  // A local account's domain is the computer's name.
  EXPECT_EQ(machine.ComputerName(), machine.UserDomain());
}

TEST_F(MachineInfoTest, DriveCIsTheRootFileSystem) {
  struct statvfs root {};
  ASSERT_EQ(0, ::statvfs("/", &root));
  // The expected serial is the low 32 bits of the file system id.
  const uint32_t expected = static_cast<uint32_t>(root.f_fsid & 0xFFFFFFFFu);
  EXPECT_EQ(expected, machine.VolumeSerial("c"));
  EXPECT_EQ(expected, machine.VolumeSerial("C"));
  // Only the single letter c, in either case, names a drive; anything else gives no serial.
  for (const char* other : {"d", "", "cc", "c:", "/"})
    EXPECT_EQ(std::nullopt, machine.VolumeSerial(other)) << other;
}

TEST_F(MachineInfoTest, LinuxBelongsToNoWindowsFamilyAndKeepsItsFacts) {
  const VersionFacts facts = machine.Version();
  EXPECT_EQ(PlatformFamily::Other, facts.family);
  EXPECT_FALSE(facts.extendedInfoRead);
  EXPECT_EQ("", facts.servicePackText);
  // A second read must give the same numbers.
  const VersionFacts again = machine.Version();
  EXPECT_EQ(facts.major, again.major);
  EXPECT_EQ(facts.minor, again.minor);
}

// Registry reads go to the machine hive in a scratch folder.
class MachineInfoRegistryTest : public ::testing::Test {
 protected:
  void WriteHive(const std::string& text) { FRegistry.Folder().Write("machine.reg", text); }

  kld::test::ScratchRegistry FRegistry;
  // Declared after FRegistry, so it is initialized from a registry that is already built.
  const MachineInfo& hiveMachine = FRegistry.Machine();
};

constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\Control\\Windows";

TEST_F(MachineInfoRegistryTest, NumbersAreReadOnlyFromNumberValues) {
  WriteHive("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Windows]\r\n"
            "\"CSDVersion\"=dword:00000300\r\n"
            "\"Text\"=\"768\"\r\n\r\n");
  // Value names match without regard to case: "csdversion" finds CSDVersion, and 0x300 is the
  // stored dword.
  EXPECT_EQ(0x300u, hiveMachine.RegistryNumber(kKey, "csdversion"));
  EXPECT_EQ(std::nullopt, hiveMachine.RegistryNumber(kKey, "Text"));
  EXPECT_EQ(std::nullopt, hiveMachine.RegistryNumber(kKey, "Missing"));
  // A dword value has no text, so RegistryText gives empty for it, as for a missing value.
  EXPECT_EQ("", hiveMachine.RegistryText(kKey, "CSDVersion"));
  EXPECT_EQ("768", hiveMachine.RegistryText(kKey, "TEXT"));
}

TEST_F(MachineInfoRegistryTest, UnreadableHiveGivesEmptyValuesAndIsReportedOnce) {
  WriteHive("this is no registry file\r\n[unclosed\r\n");
  EXPECT_EQ("", hiveMachine.RegistryText(kKey, "Text"));
  EXPECT_EQ(std::nullopt, hiveMachine.RegistryNumber(kKey, "CSDVersion"));
  EXPECT_EQ("", hiveMachine.RegistryText(kKey, "Other"));
  const std::vector<test::EventEntry> events = FRegistry.MachineEvents().Entries();
  // Three failed reads, one report: the malformed hive is reported only once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Cannot read the machine's registry values: Registry file " +
                                FRegistry.MachineFile() +
                                " is malformed: Line 1: not a registry file (no \"Windows Registry "
                                "Editor Version 5.00\" header)");
  EXPECT_EQ(events[0].type, EventType::Warning);
}

TEST_F(MachineInfoRegistryTest, MissingOrReadableHiveIsNoFailure) {
  EXPECT_EQ("", hiveMachine.RegistryText(kKey, "Text"));
  WriteHive("Windows Registry Editor Version 5.00\r\n");
  EXPECT_EQ("", hiveMachine.RegistryText(kKey, "Text"));
  // Neither the missing file nor a file with only the header produces a report.
  EXPECT_TRUE(FRegistry.MachineEvents().Entries().empty());
}

}  // namespace
}  // namespace kld::platform
