// The machine facts of a Windows system, compared with what the system tells
// through other ways (its environment, a registry value the test writes).

#include "platform/win32/windows_api.h"

#include "platform/machine_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/service_test_support.h"
#include "platform/win32/windows_registry.h"

namespace kld::platform {
namespace {

std::string Environment(const char* name) {
  // An unset variable gives an empty string, which the tests check for before comparing.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Only ASCII letters change. The names are compared regardless of case, since the system may
// report them in a different case than the environment does.
std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class Win32MachineInfoTest : public ::testing::Test {
 protected:
  // The whole tree under the test's key is removed after each test, including values written by
  // the raw API calls.
  void TearDown() override { registry.DeleteKeyTree(RegistryHive::LocalMachine, key); }

  WindowsRegistry registry;
  test::RecordingEventLog events;
  // Members are built in declaration order, so `registry` and `events` exist before they are
  // passed here.
  std::unique_ptr<MachineInfo> machine = NewSystemMachineInfo(registry, events);
  // A random number gives each test its own key under the machine's hive.
  const std::string key = "Software\\KLDUploaderTests\\" + std::to_string(std::random_device{}());
};

TEST_F(Win32MachineInfoTest, NamesAreThoseTheSystemGivesItsPrograms) {
  // Asserting first keeps two empty names from comparing equal.
  ASSERT_FALSE(Environment("COMPUTERNAME").empty());
  EXPECT_EQ(UpperCase(machine->ComputerName()), UpperCase(Environment("COMPUTERNAME")));
  ASSERT_FALSE(Environment("USERNAME").empty());
  EXPECT_EQ(UpperCase(machine->UserName()), UpperCase(Environment("USERNAME")));
  EXPECT_FALSE(machine->UserDomain().empty());
}

TEST_F(Win32MachineInfoTest, RegistryValuesOfTheMachineAreReadByKind) {
  registry.WriteString(RegistryHive::LocalMachine, key, "RegisteredOrganization", "Quorbeline");
  HKEY opened = nullptr;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &opened),
            ERROR_SUCCESS);
  const DWORD number = 0x0300;
  ::RegSetValueExA(opened, "CSDVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
  ::RegSetValueExA(opened, "BIOSName", 0, REG_BINARY, reinterpret_cast<const BYTE*>("BIOS\0"), 5);
  ::RegCloseKey(opened);

  EXPECT_EQ(machine->RegistryText(key, "RegisteredOrganization"), "Quorbeline");
  EXPECT_EQ(machine->RegistryText(key, "BIOSName"), "BIOS");
  // A DWORD value is not text and reads as empty; in the same way a string value reads as no
  // number.
  EXPECT_EQ(machine->RegistryText(key, "CSDVersion"), "");
  EXPECT_EQ(machine->RegistryNumber(key, "CSDVersion"), 0x0300u);
  EXPECT_FALSE(machine->RegistryNumber(key, "RegisteredOrganization"));
  EXPECT_EQ(machine->RegistryText(key, "missing"), "");
  // None of these reads, the missing value included, may log an event.
  EXPECT_TRUE(events.Entries().empty());
}

TEST_F(Win32MachineInfoTest, TheSystemDriveHasAVolumeSerialAndAMissingDriveNone) {
  const std::string systemDrive = Environment("SystemDrive");  // "C:"
  ASSERT_EQ(systemDrive.size(), 2u);
  EXPECT_TRUE(machine->VolumeSerial(systemDrive.substr(0, 1)));
  std::string missing;
  const DWORD drives = ::GetLogicalDrives();
  // Bit 0 of the GetLogicalDrives mask is A, so Q is bit 16. The first letter from Q to Y without
  // a drive is taken as the missing one.
  for (char letter = 'Q'; letter <= 'Y' && missing.empty(); ++letter)
    if (!(drives & (1u << (letter - 'A')))) missing = std::string(1, letter);
  ASSERT_FALSE(missing.empty());
  EXPECT_FALSE(machine->VolumeSerial(missing));
}

TEST_F(Win32MachineInfoTest, VersionFactsAreThoseOfAnNtSystemAndStayTheSame) {
  const VersionFacts facts = machine->Version();
  EXPECT_EQ(facts.family, PlatformFamily::NT);
  EXPECT_GE(facts.major, 5u);
  EXPECT_TRUE(facts.extendedInfoRead);
  EXPECT_GE(facts.productType, 1u);
  EXPECT_LE(facts.productType, 3u);
  EXPECT_EQ(facts.nativeArchitecture, ProcessorArchitecture::X64);
  EXPECT_EQ(facts.kernelProductMajor, 0u);
  // A second call must give the same version facts as the first.
  const VersionFacts again = machine->Version();
  EXPECT_EQ(again.major, facts.major);
  EXPECT_EQ(again.minor, facts.minor);
  EXPECT_EQ(again.servicePackText, facts.servicePackText);
}

}  // namespace
}  // namespace kld::platform
