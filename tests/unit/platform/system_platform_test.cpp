// The running system's bundle: the environment is read once, on first use,
// the machine facts read the bundle's own registry, and the process-wide
// parts are the ones handed out. The bundle is made
// once per process, so each check runs in a fresh process: a death test in
// the "threadsafe" style re-executes this test binary for just this test.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/registry_test_support.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using kld::test::kRegHeader;
using kld::test::ReadBytes;

// A scratch folder that the test and its re-executed child share: the test
// makes it and names it in the environment, which the child inherits and
// finds when it runs the test again.
class SharedScratch {
 public:
  SharedScratch() {
    if (const char* inherited = std::getenv(kVariable)) {
      FPath = inherited;
      return;
    }
    FOwn.emplace("kld-platform");
    FPath = FOwn->Path();
    ::setenv(kVariable, FPath.c_str(), 1);
  }
  ~SharedScratch() {
    if (FOwn) ::unsetenv(kVariable);
  }
  SharedScratch(const SharedScratch&) = delete;
  SharedScratch& operator=(const SharedScratch&) = delete;

  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  static constexpr const char* kVariable = "KLD_SYSTEM_PLATFORM_TEST_FOLDER";
  std::optional<kld::test::ScratchFolder> FOwn;
  std::string FPath;
};

class SystemPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SystemPlatformTest, PlacesTheUserHiveFromTheEnvironmentOnce) {
  const SharedScratch folder;
  EXPECT_EXIT(
      {
        ::setenv("HOME", (folder / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", "", 1);  // empty counts as not set
        ::unsetenv("KLD_REGISTRY_DIR");
        SystemPlatform().registry.WriteString(RegistryHive::CurrentUser, "K", "first", "1");
        ::setenv("KLD_REGISTRY_DIR", (folder / "later").c_str(), 1);
        SystemPlatform().registry.WriteString(RegistryHive::CurrentUser, "K", "second", "2");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(folder / "home/.config/klduploader/user.reg"),
            kRegHeader + "[HKEY_CURRENT_USER\\K]\r\n\"first\"=\"1\"\r\n\"second\"=\"2\"\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "later"));
}

TEST_F(SystemPlatformTest, MachineFactsReadTheRegistryOfTheBundle) {
  const SharedScratch folder;
  const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::ofstream(folder / "machine.reg", std::ios::binary)
      << kRegHeader << "[HKEY_LOCAL_MACHINE\\" << key << "]\r\n\"RegisteredOwner\"=\"Owner\"\r\n";
  EXPECT_EXIT(
      {
        ::setenv("KLD_REGISTRY_DIR", folder.Path().c_str(), 1);
        const Platform platform = SystemPlatform();
        if (&platform.machine != &SystemMachineInfo()) std::_Exit(1);
        if (SystemMachineInfo().RegistryText(key, "registeredowner") != "Owner") std::_Exit(2);
        platform.registry.WriteString(RegistryHive::LocalMachine, key, "RegisteredOwner", "Changed");
        std::_Exit(SystemMachineInfo().RegistryText(key, "RegisteredOwner") == "Changed" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SystemPlatformTest, ReadsTheServerOverridesOnce) {
  EXPECT_EXIT(
      {
        ::setenv("KLD_UPDATE_URL", "http://127.0.0.1:9/webupdate.php3?", 1);
        ::unsetenv("KLD_ERRORREPORT_URL");
        const ServerOverrides first = SystemPlatform().servers;
        ::setenv("KLD_ERRORREPORT_URL", "http://127.0.0.1:9/errorreport.php?id=", 1);
        const ServerOverrides second = SystemPlatform().servers;
        const bool read = first.updateURL == "http://127.0.0.1:9/webupdate.php3?" &&
                          first.errorReportURL.empty();
        std::_Exit(read && second.errorReportURL.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SystemPlatformTest, HandsOutTheMainQueueAndTheLauncher) {
  const Platform platform = SystemPlatform();
  EXPECT_EQ(&MainQueue(), &platform.mainQueue);
  EXPECT_EQ(&SystemProgramLauncher(), &platform.programs);
}

}  // namespace
}  // namespace kld::platform
