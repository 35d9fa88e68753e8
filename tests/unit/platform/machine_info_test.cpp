#include "platform/machine_info.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

const MachineInfo& machine = SystemMachineInfo();

TEST(MachineInfoTest, ComputerNameIsTheHostNameUpToTheFirstDot) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
  const std::string full = host;
  EXPECT_EQ(full.substr(0, full.find('.')), machine.ComputerName());
  EXPECT_EQ(std::string::npos, machine.ComputerName().find('.'));
}

TEST(MachineInfoTest, UserIsTheEffectiveUser) {
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(nullptr, account);
  EXPECT_EQ(account->pw_name, machine.UserName());
}

TEST(MachineInfoTest, LocalAccountsBelongToTheComputer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs an account of the local account file";
  EXPECT_EQ("root", machine.UserName());
  EXPECT_EQ(machine.ComputerName(), machine.UserDomain());
}

TEST(MachineInfoTest, DriveCIsTheRootFileSystem) {
  struct statvfs root {};
  ASSERT_EQ(0, ::statvfs("/", &root));
  const uint32_t expected = static_cast<uint32_t>(root.f_fsid & 0xFFFFFFFFu);
  EXPECT_EQ(expected, machine.VolumeSerial("c"));
  EXPECT_EQ(expected, machine.VolumeSerial("C"));
  for (const char* other : {"d", "", "cc", "c:", "/"})
    EXPECT_EQ(std::nullopt, machine.VolumeSerial(other)) << other;
}

TEST(MachineInfoTest, LinuxBelongsToNoWindowsFamilyAndKeepsItsFacts) {
  const VersionFacts facts = machine.Version();
  EXPECT_EQ(PlatformFamily::Other, facts.family);
  EXPECT_FALSE(facts.extendedInfoRead);
  EXPECT_EQ("", facts.servicePackText);
  const VersionFacts again = machine.Version();
  EXPECT_EQ(facts.major, again.major);
  EXPECT_EQ(facts.minor, again.minor);
}

// Registry reads go to the machine hive in a scratch folder.
class MachineInfoRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("KLD_REGISTRY_DIR")) FOld = old;
    ::setenv("KLD_REGISTRY_DIR", FFolder.Path().c_str(), 1);
  }
  void TearDown() override {
    if (FOld) ::setenv("KLD_REGISTRY_DIR", FOld->c_str(), 1);
    else ::unsetenv("KLD_REGISTRY_DIR");
  }
  void WriteHive(const std::string& text) { FFolder.Write("machine.reg", text); }

 private:
  test::ScratchFolder FFolder;
  std::optional<std::string> FOld;
};

constexpr char kKey[] = "SYSTEM\\CurrentControlSet\\Control\\Windows";

TEST_F(MachineInfoRegistryTest, NumbersAreReadOnlyFromNumberValues) {
  WriteHive("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Windows]\r\n"
            "\"CSDVersion\"=dword:00000300\r\n"
            "\"Text\"=\"768\"\r\n\r\n");
  EXPECT_EQ(0x300u, machine.RegistryNumber(kKey, "csdversion"));
  EXPECT_EQ(std::nullopt, machine.RegistryNumber(kKey, "Text"));
  EXPECT_EQ(std::nullopt, machine.RegistryNumber(kKey, "Missing"));
  EXPECT_EQ("", machine.RegistryText(kKey, "CSDVersion"));
  EXPECT_EQ("768", machine.RegistryText(kKey, "TEXT"));
}

TEST_F(MachineInfoRegistryTest, UnreadableHiveGivesEmptyValues) {
  WriteHive("this is no registry file\r\n[unclosed\r\n");
  EXPECT_EQ("", machine.RegistryText(kKey, "Text"));
  EXPECT_EQ(std::nullopt, machine.RegistryNumber(kKey, "CSDVersion"));
}

}  // namespace
}  // namespace kld::platform
