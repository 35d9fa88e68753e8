// The Windows registry behind the Registry interface, on keys of a scratch
// key below HKEY_CURRENT_USER (and one below HKEY_LOCAL_MACHINE), removed at
// the end of each test.

#include "platform/win32/windows_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/exceptions.h"
#include "platform/win32/windows_registry.h"

namespace kld::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Each test works under base, a key whose name holds a random number, so overlapping runs or keys
// left behind do not meet; TearDown removes that tree in both hives because one test writes below
// HKEY_LOCAL_MACHINE.
class WindowsRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    registry.DeleteKeyTree(RegistryHive::CurrentUser, base);
    registry.DeleteKeyTree(RegistryHive::LocalMachine, base);
  }

  // Stores a value of any kind directly through the system.
  void SetRaw(HKEY root, const std::string& key, const std::string& name, DWORD type,
              const std::string& bytes) {
    // Goes straight to the Win32 calls, so values of kinds such as expand strings, binary, DWORD
    // and multi-strings can be stored and then read back through WindowsRegistry.
    HKEY opened = nullptr;
    // An ASSERT in a void helper only returns from the helper: if the key cannot be made, the test
    // goes on and fails on the reads that follow.
    ASSERT_EQ(::RegCreateKeyExA(root, (base + "\\" + key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExA(opened, name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(opened);
  }

  WindowsRegistry registry;
  const std::string base =
      "Software\\KLDUploaderTests\\" + std::to_string(std::random_device{}());
};

TEST_F(WindowsRegistryTest, WrittenStringsReadBack) {
  const std::string key = base + "\\KLDCONFIG";
  registry.WriteString(RegistryHive::CurrentUser, key, "serverurl", "https://host.test/");
  registry.WriteString(RegistryHive::CurrentUser, key + "\\proxy", "port", "8080");
  registry.WriteString(RegistryHive::CurrentUser, key, "empty", "");

  // Written in lower case and read in upper case: value names match without regard to case.
  EXPECT_EQ(registry.ReadText(RegistryHive::CurrentUser, key, "SERVERURL"), "https://host.test/");
  EXPECT_EQ(registry.ReadText(RegistryHive::CurrentUser, key + "\\proxy", "port"), "8080");
  // An empty value reads back as "", which is also what ReadText gives for a missing value;
  // ReadValue is the call that tells the two apart.
  EXPECT_EQ(registry.ReadText(RegistryHive::CurrentUser, key, "empty"), "");
  // Listed in the order the system keeps them, which need not be the order
  // they were written in.
  EXPECT_THAT(registry.ValueNames(RegistryHive::CurrentUser, key),
              UnorderedElementsAre("serverurl", "empty"));
  // Writing into the proxy path created that subkey, and it is the only child listed.
  EXPECT_THAT(registry.SubKeyNames(RegistryHive::CurrentUser, key), ElementsAre("proxy"));
  const std::optional<RegValue> value = registry.ReadValue(RegistryHive::CurrentUser, key, "serverurl");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, RegValueType::String);
  EXPECT_EQ(value->data, "https://host.test/");
}

TEST_F(WindowsRegistryTest, KeyPathsIgnoreLeadingTrailingAndDoubledBackslashes) {
  // The leading, doubled and trailing backslashes all drop out, so the value lands in base\a\b and
  // can be read through another spelling of the same path.
  registry.WriteString(RegistryHive::CurrentUser, "\\" + base + "\\\\a\\b\\", "v", "1");
  EXPECT_TRUE(registry.KeyExists(RegistryHive::CurrentUser, base + "\\a\\b"));
  EXPECT_EQ(registry.ReadText(RegistryHive::CurrentUser, base + "\\a\\\\b", "v"), "1");
}

TEST_F(WindowsRegistryTest, MissingKeysAndValuesReadAsAbsent) {
  const std::string key = base + "\\missing";
  EXPECT_FALSE(registry.KeyExists(RegistryHive::CurrentUser, key));
  EXPECT_FALSE(registry.ReadValue(RegistryHive::CurrentUser, key, "v"));
  EXPECT_FALSE(registry.FindValue(RegistryHive::CurrentUser, key, "v"));
  // For a missing key ReadText gives "" instead of raising.
  EXPECT_EQ(registry.ReadText(RegistryHive::CurrentUser, key, "v"), "");
  EXPECT_THAT(registry.ValueNames(RegistryHive::CurrentUser, key), IsEmpty());
  EXPECT_THAT(registry.SubKeyNames(RegistryHive::CurrentUser, key), IsEmpty());
  // OpenOrCreateKey makes the key but stores no value in it.
  registry.OpenOrCreateKey(RegistryHive::CurrentUser, key);
  EXPECT_TRUE(registry.KeyExists(RegistryHive::CurrentUser, key));
  EXPECT_FALSE(registry.ReadValue(RegistryHive::CurrentUser, key, "v"));
}

TEST_F(WindowsRegistryTest, ValuesOfEveryKindReadAsStored) {
  // Eleven bytes: ten characters and the terminating NUL, which ReadValue strips.
  SetRaw(HKEY_LOCAL_MACHINE, "k", "expand", REG_EXPAND_SZ, std::string("%WINDIR%\\x\0", 11));
  SetRaw(HKEY_LOCAL_MACHINE, "k", "binary", REG_BINARY, std::string("ab\0c", 4));
  // The bytes 04 03 02 01, read little-endian, make the DWORD 0x01020304.
  SetRaw(HKEY_LOCAL_MACHINE, "k", "number", REG_DWORD, std::string("\x04\x03\x02\x01", 4));
  // A multi-string is read back with type Other.
  SetRaw(HKEY_LOCAL_MACHINE, "k", "multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  const std::string key = base + "\\k";

  const auto expand = registry.ReadValue(RegistryHive::LocalMachine, key, "expand");
  ASSERT_TRUE(expand);
  EXPECT_EQ(expand->type, RegValueType::ExpandString);
  EXPECT_EQ(expand->data, "%WINDIR%\\x");  // not expanded, without its NUL
  EXPECT_EQ(registry.ReadText(RegistryHive::LocalMachine, key, "expand"), "%WINDIR%\\x");

  const auto binary = registry.ReadValue(RegistryHive::LocalMachine, key, "binary");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->type, RegValueType::Binary);
  EXPECT_EQ(binary->data, std::string("ab\0c", 4));

  const auto number = registry.ReadValue(RegistryHive::LocalMachine, key, "number");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->type, RegValueType::DWord);
  EXPECT_EQ(number->dword, 0x01020304u);

  const auto multi = registry.ReadValue(RegistryHive::LocalMachine, key, "multi");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->type, RegValueType::Other);
}

TEST_F(WindowsRegistryTest, ReadingANonTextValueAsTextRaises) {
  SetRaw(HKEY_CURRENT_USER, "k", "number", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  // try and FAIL are used instead of EXPECT_THROW so that the message, which names the value, can
  // be checked too.
  try {
    registry.ReadText(RegistryHive::CurrentUser, base + "\\k", "number");
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Invalid data type for 'number'");
  }
}

TEST_F(WindowsRegistryTest, NamesWithLineBreaksAreRefused) {
  EXPECT_THROW(registry.WriteString(RegistryHive::CurrentUser, base, "a\nb", "1"),
               ERegistryException);
  // The refusal comes before anything is created: base itself still does not exist afterwards.
  EXPECT_FALSE(registry.KeyExists(RegistryHive::CurrentUser, base));
}

}  // namespace
}  // namespace kld::platform
