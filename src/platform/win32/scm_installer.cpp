/*
 * Creates and deletes this program's Windows service through the service control manager,
 * returning the registry key of the service's registration as the one-line result. Each manager
 * and service handle sits in a ServiceHandle, so it is closed on every path, including when Fail
 * throws.
 */
#include "platform/win32/windows_api.h"

#include "platform/win32/scm_installer.h"

#include <memory>

#include "base/exceptions.h"
#include "platform/sys_call.h"
#include "platform/win32/command_line.h"

namespace kld::platform {

namespace {

struct ServiceHandleClose {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleClose>;

// Reads GetLastError at once, so it must be called right after the failing call, before anything
// else can change the error.
[[noreturn]] void Fail(const std::string& what) {
  throw EOSError(what + ": " + SystemErrorText(static_cast<int>(::GetLastError())));
}

ServiceHandle OpenManager(DWORD access) {
  ServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, access));
  if (!manager) Fail("cannot open the service control manager");
  return manager;
}

}  // namespace

std::string ServiceRegistrationKey() {
  return std::string("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\") + ServiceName;
}

std::string ServiceCommandLine(const std::string& executablePath) {
  return win32::QuoteArgument(executablePath);
}

std::string ScmServiceInstaller::Install(const ServiceRegistration& registration) {
  if (registration.executablePath.empty()) throw EOSError("the executable's path is unknown");
  const ServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
  const std::string commandLine = ServiceCommandLine(registration.executablePath);
  // The new service's handle is only checked and then closed on return; the service stays
  // registered.
  const ServiceHandle service(::CreateServiceA(
      manager.get(), ServiceName, ServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
      nullptr, nullptr));
  if (!service) Fail("cannot create the service");
  return ServiceRegistrationKey();
}

std::string ScmServiceInstaller::Uninstall() {
  const ServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  // Only connect rights on the manager and DELETE on the service are asked for, enough to mark it
  // for deletion.
  const ServiceHandle service(::OpenServiceA(manager.get(), ServiceName, DELETE));
  if (!service) Fail("cannot open the service");
  if (!::DeleteService(service.get())) Fail("cannot delete the service");
  return ServiceRegistrationKey();
}

}  // namespace kld::platform
