// INSTALL and UNINSTALL against the service control manager of the system
// the tests run on (Wine's in the Windows test run): the registration is
// read back through the manager.

#include "platform/win32/windows_api.h"

#include "platform/win32/scm_installer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/exceptions.h"

namespace kld::platform {
namespace {

struct ServiceConfig {
  DWORD type = 0, start = 0, errorControl = 0;
  std::string binaryPath, account, displayName, dependencies;
};

// The manager's record of the service; nullopt when it has none.
std::optional<ServiceConfig> Registered() {
  const SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return std::nullopt;
  const SC_HANDLE service = ::OpenServiceA(manager, ServiceName, SERVICE_QUERY_CONFIG);
  std::optional<ServiceConfig> out;
  if (service) {
    // 8 KiB is the most the call ever needs.
    std::vector<char> buffer(8192);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    DWORD needed = 0;
    if (::QueryServiceConfigA(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
      out = ServiceConfig{config->dwServiceType, config->dwStartType, config->dwErrorControl,
                          config->lpBinaryPathName ? config->lpBinaryPathName : "",
                          config->lpServiceStartName ? config->lpServiceStartName : "",
                          config->lpDisplayName ? config->lpDisplayName : "",
                          config->lpDependencies ? config->lpDependencies : ""};
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return out;
}

// True when the manager has no service of the name any more, or has it only
// marked for deletion: the system removes such an entry once the last handle
// to it is closed (Wine may keep it until its service manager restarts).
bool RegistrationGone() {
  const SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  const SC_HANDLE service = ::OpenServiceA(manager, ServiceName, DELETE);
  bool gone = !service && ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  if (service) {
    gone = !::DeleteService(service) && ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return gone;
}

// The service name is one for the whole system, so the registration's
// life is one test: the manager refuses what does not fit at each step.
TEST(ScmInstallerTest, InstallRegistersTheServiceOnceAndUninstallRemovesIt) {
  if (Registered()) GTEST_SKIP() << "a service " << ServiceName << " is installed already";
  ScmServiceInstaller installer;
  EXPECT_THROW(installer.Uninstall(), EOSError);

  const std::string executable = "C:\\Program Files\\KLD Uploader\\klduploader.exe";
  EXPECT_EQ(installer.Install({executable, {}}),
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KLDUploader");
  const std::optional<ServiceConfig> config = Registered();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(config->binaryPath, "\"" + executable + "\"");
  EXPECT_EQ(config->displayName, "KLDUploader");
  EXPECT_EQ(config->dependencies, "");
  EXPECT_EQ(config->account, "LocalSystem");

  try {
    installer.Install({"C:\\kld\\klduploader.exe", {}});
    ADD_FAILURE() << "installed twice";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message().rfind("cannot create the service: ", 0), 0u) << e.Message();
  }
  EXPECT_EQ(Registered()->binaryPath, "\"" + executable + "\"");

  EXPECT_EQ(installer.Uninstall(),
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KLDUploader");
  EXPECT_TRUE(RegistrationGone());
}

TEST(ScmCommandLine, QuotesAPathWithBlanksOnly) {
  EXPECT_EQ(ServiceCommandLine("C:\\kld\\klduploader.exe"), "C:\\kld\\klduploader.exe");
  EXPECT_EQ(ServiceCommandLine("C:\\Program Files\\k.exe"), "\"C:\\Program Files\\k.exe\"");
}

}  // namespace
}  // namespace kld::platform
