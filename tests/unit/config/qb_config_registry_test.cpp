// The store's persistence in the current user's hive, with the hive files in
// a scratch folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "config/qb_config.h"
#include "platform/registry_test_support.h"

namespace kld {
namespace {

using ::testing::ElementsAre;
using test::kRegHeader;
using test::ReadBytes;
using test::ScratchRegistry;

// Saving writes each name's part before its last backslash as a subkey of the store's key; the
// scratch hive is kept as .reg text, so the bytes written can be compared whole. Loading first
// empties the store, so "stale" is gone.
TEST(QBConfigRegistryTest, SaveThenLoadRoundTrip) {
  ScratchRegistry registry;
  TQBConfig saved("KLDCONFIG");
  saved.WriteText("serverurl", "https://host.test/");
  saved.WriteText("proxy\\port", "8080");
  saved.SaveToRegistry(registry.Get());

  EXPECT_EQ(ReadBytes(registry.UserFile()),
            kRegHeader +
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\KLDCONFIG]\r\n"
                "\"serverurl\"=\"https://host.test/\"\r\n"
                "\r\n"
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\KLDCONFIG\\proxy]\r\n"
                "\"port\"=\"8080\"\r\n"
                "\r\n");

  TQBConfig loaded("KLDCONFIG");
  loaded.WriteText("stale", "1");
  loaded.LoadFromRegistry(registry.Get());
  EXPECT_THAT(loaded.Entries().Lines(), ElementsAre("serverurl=https://host.test/", "proxy\\port=8080"));
}

// Loading reads a key's values, then each subkey's whole subtree before the next, prefixing names
// with the subkey path; the expected order, b and its child c before a, shows subkeys are not
// taken alphabetically. Keys beside the store's, like Other, are not read, an empty string gives
// "blank=", and the hex(2) value, an expandable string, comes back unexpanded.
TEST(QBConfigRegistryTest, LoadsDepthFirstValuesBeforeSubKeys) {
  ScratchRegistry registry;
  registry.Folder().Write(
      "user.reg",
      kRegHeader +
          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S\\b\\c]\r\n\"deep\"=\"3\"\r\n\r\n"
          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S]\r\n\"top\"=\"1\"\r\n\"blank\"=\"\"\r\n\r\n"
          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S\\a]\r\n\"x\"=hex(2):25,00,58,00,25,00,00,00\r\n\r\n"
          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S\\b]\r\n\"mid\"=\"2\"\r\n\r\n"
          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\Other]\r\n\"no\"=\"0\"\r\n");
  TQBConfig store("S");
  store.LoadFromRegistry(registry.Get());
  EXPECT_THAT(store.Entries().Lines(),
              ElementsAre("top=1", "blank=", "b\\mid=2", "b\\c\\deep=3", "a\\x=%X%"));
}

// The dword value throws ERegistryException mid-load; entries read before it stay, and later ones
// such as "last" are never read.
TEST(QBConfigRegistryTest, ANonTextValueEndsTheLoadKeepingWhatWasRead) {
  ScratchRegistry registry;
  registry.Folder().Write("user.reg", kRegHeader +
                                          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S]\r\n"
                                          "\"first\"=\"1\"\r\n\"count\"=dword:00000005\r\n\"last\"=\"2\"\r\n");
  TQBConfig store("S");
  EXPECT_THROW(store.LoadFromRegistry(registry.Get()), ERegistryException);
  EXPECT_THAT(store.Entries().Lines(), ElementsAre("first=1"));
}

// Loading a store whose key is missing creates the empty key, which the hive file then shows, and
// leaves no entries, dropping "old".
TEST(QBConfigRegistryTest, LoadingAMissingKeyCreatesItAndGivesNoEntries) {
  ScratchRegistry registry;
  TQBConfig store("KLDCONFIG");
  store.WriteText("old", "1");
  store.LoadFromRegistry(registry.Get());
  EXPECT_TRUE(store.Entries().Lines().empty());
  EXPECT_EQ(ReadBytes(registry.UserFile()),
            kRegHeader + "[HKEY_CURRENT_USER\\Software\\Quorbeline\\KLDCONFIG]\r\n\r\n");
}

// With the hive's folder path running through a plain file, the key cannot be created; loading
// swallows that and just empties the store, whereas saving in the next test raises.
TEST(QBConfigRegistryTest, AKeyThatCannotBeCreatedGivesNoEntriesAndNoError) {
  ScratchRegistry registry("afile/sub");
  registry.Folder().Write("afile", "a file, not a folder");
  TQBConfig store("KLDCONFIG");
  store.WriteText("old", "1");
  EXPECT_NO_THROW(store.LoadFromRegistry(registry.Get()));
  EXPECT_TRUE(store.Entries().Lines().empty());
}

TEST(QBConfigRegistryTest, SaveFailureRaisesTheRegistryError) {
  ScratchRegistry registry("afile/sub");
  registry.Folder().Write("afile", "a file, not a folder");
  TQBConfig store("KLDCONFIG");
  store.WriteText("serverurl", "https://host.test/");
  EXPECT_THROW(store.SaveToRegistry(registry.Get()), ERegistryException);
}

// Saving only sets values, so "kept" survives. A name is split at its last backslash or colon, the
// colon staying with the key as "drive:"; a name ending in a backslash has an empty value name, so
// only its key is made.
TEST(QBConfigRegistryTest, SaveLeavesOtherValuesAndSplitsAtTheLastDelimiter) {
  ScratchRegistry registry;
  registry.Folder().Write("user.reg", kRegHeader +
                                          "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S]\r\n"
                                          "\"kept\"=\"old\"\r\n\"a\"=\"old\"\r\n");
  TQBConfig store("S");
  store.WriteText("a", "new");
  store.WriteText("f.wav\\size", "12");
  store.WriteText("drive:name", "x");
  store.WriteText("only\\key\\", "ignored");  // no value name: the key alone is made
  store.SaveToRegistry(registry.Get());
  EXPECT_EQ(ReadBytes(registry.UserFile()),
            kRegHeader +
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S]\r\n\"kept\"=\"old\"\r\n\"a\"=\"new\"\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S\\f.wav]\r\n\"size\"=\"12\"\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S\\drive:]\r\n\"name\"=\"x\"\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Quorbeline\\S\\only\\key]\r\n\r\n");
}

}  // namespace
}  // namespace kld
