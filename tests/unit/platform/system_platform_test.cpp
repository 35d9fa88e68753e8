// The running system's bundle: the environment is read once, on first use,
// and the machine facts read the bundle's own registry. Each test runs in a
// forked child, since the bundle is made once per process.

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/child_process_support.h"
#include "platform/registry_test_support.h"
#include "support/scratch_folder.h"

namespace kld::platform {
namespace {

using test::ChildProcess;
using kld::test::ReadBytes;

// Runs body in a child and returns its exit code (-1 when it did not exit).
int InChild(const std::function<int()>& body) {
  ChildProcess child([&] {
    try {
      return body();
    } catch (...) {
      return 99;
    }
  });
  if (!child.Started()) return -1;
  const int status = child.Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SystemPlatformTest, PlacesTheUserHiveFromTheEnvironmentOnce) {
  kld::test::ScratchFolder folder;
  const int code = InChild([&] {
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", "", 1);  // empty counts as not set
    ::unsetenv("KLD_REGISTRY_DIR");
    SystemPlatform().registry.WriteString(RegistryHive::CurrentUser, "K", "first", "1");
    ::setenv("KLD_REGISTRY_DIR", (folder / "later").c_str(), 1);
    SystemPlatform().registry.WriteString(RegistryHive::CurrentUser, "K", "second", "2");
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadBytes(folder / "home/.config/klduploader/user.reg"),
            kld::test::kRegHeader + "[HKEY_CURRENT_USER\\K]\r\n\"first\"=\"1\"\r\n\"second\"=\"2\"\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "later"));
}

TEST(SystemPlatformTest, MachineFactsReadTheRegistryOfTheBundle) {
  kld::test::ScratchFolder folder;
  folder.Write("machine.reg", kld::test::kRegHeader +
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
                                  "\"RegisteredOwner\"=\"Owner\"\r\n");
  const int code = InChild([&] {
    ::setenv("KLD_REGISTRY_DIR", folder.Path().c_str(), 1);
    const Platform platform = SystemPlatform();
    if (&platform.machine != &SystemMachineInfo()) return 1;
    const char* key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if (SystemMachineInfo().RegistryText(key, "registeredowner") != "Owner") return 2;
    platform.registry.WriteString(RegistryHive::LocalMachine, key, "RegisteredOwner", "Changed");
    return SystemMachineInfo().RegistryText(key, "RegisteredOwner") == "Changed" ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kld::platform
