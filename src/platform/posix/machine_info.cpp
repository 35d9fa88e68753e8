/*
 * Answers machine and user questions on Linux. Names come from gethostname, getdomainname, the
 * password database and /etc/passwd, and the volume serial comes from statvfs of "/". Version
 * facts come from uname, and registry facts from the HKEY_LOCAL_MACHINE hive of the Registry it is
 * given. Registry read errors go to the EventLog once and otherwise read as missing values.
 */
#include "platform/machine_info.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "platform/event_log.h"
#include "platform/registry.h"

namespace kld::platform {

namespace {

constexpr char kLocalAccounts[] = "/etc/passwd";
// The answer of getdomainname when no domain is set.
constexpr char kNoDomain[] = "(none)";

// The host name as the kernel knows it, possibly with its domain part.
std::string FullHostName() {
  // Passing one byte less than the buffer keeps a terminating NUL even if the name is truncated.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

// True when the account is listed in the local account file.
bool IsLocalAccount(const std::string& user) {
  // Compares the whole first field, so "ann" does not match a line for "anna"; an unreadable file
  // makes every account non-local.
  std::ifstream accounts(kLocalAccounts);
  std::string line;
  while (std::getline(accounts, line)) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && line.compare(0, colon, user) == 0) return true;
  }
  return false;
}

// The NIS domain when one is set, else the domain part of the host name.
std::string SystemDomainName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::getdomainname(buffer, sizeof buffer - 1) == 0) {
    const std::string domain = buffer;
    if (!domain.empty() && domain != kNoDomain) return domain;
  }
  // Used when getdomainname fails, is empty or reports no domain: host "a.b.c" gives "b.c", and a
  // host without a dot gives "".
  const std::string host = FullHostName();
  const size_t dot = host.find('.');
  return dot == std::string::npos ? std::string() : host.substr(dot + 1);
}

ProcessorArchitecture ArchitectureOf(const std::string& machine) {
  if (machine == "x86_64") return ProcessorArchitecture::X64;
  if (machine == "aarch64") return ProcessorArchitecture::Arm64;
  if (machine == "ia64") return ProcessorArchitecture::IA64;
  // Covers "i386" through "i686" and any other four-character "i?86".
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0)
    return ProcessorArchitecture::X86;
  return ProcessorArchitecture::Unknown;
}

// Linux belongs to neither Windows family; major and minor are the kernel's
// release numbers, which no version rule reads.
VersionFacts ReadVersionFacts() {
  VersionFacts facts;
  struct utsname names {};
  if (::uname(&names) != 0) return facts;
  char* rest = nullptr;
  // Example: release "5.15.0-generic" gives major 5 and, after the dot, minor 15; if uname fails
  // every field keeps its default.
  facts.major = static_cast<uint32_t>(std::strtoul(names.release, &rest, 10));
  if (rest && *rest == '.') facts.minor = static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10));
  facts.nativeArchitecture = ArchitectureOf(names.machine);
  return facts;
}

class PosixMachineInfo final : public MachineInfo {
 public:
  PosixMachineInfo(Registry& registry, EventLog& eventLog)
      : FRegistry(registry), FEventLog(eventLog) {}

  std::string ComputerName() const override {
    const std::string host = FullHostName();
    // Without a dot, find gives npos and the whole name is kept.
    return host.substr(0, host.find('.'));
  }

  std::string UserName() const override {
    // Uses the effective user ID, so a setuid program reports the file owner's account; an unknown
    // ID gives "".
    const passwd* account = ::getpwuid(::geteuid());
    return account && account->pw_name ? account->pw_name : std::string();
  }

  // A local account belongs to this computer, so its domain is the computer name; other accounts,
  // and an unresolvable user, get the system domain.
  std::string UserDomain() const override {
    const std::string user = UserName();
    if (!user.empty() && IsLocalAccount(user)) return ComputerName();
    return SystemDomainName();
  }

  // Binary data counts as text too; one trailing NUL is dropped from all three types.
  std::string RegistryText(const std::string& keyPath, const std::string& name) const override {
    const std::optional<RegValue> value = MachineValue(keyPath, name);
    if (!value) return {};
    switch (value->type) {
      case RegValueType::String:
      case RegValueType::ExpandString:
      case RegValueType::Binary:
        return WithoutTerminator(value->data);
      default:
        return {};
    }
  }

  std::optional<uint32_t> RegistryNumber(const std::string& keyPath,
                                         const std::string& name) const override {
    const std::optional<RegValue> value = MachineValue(keyPath, name);
    if (!value || value->type != RegValueType::DWord) return std::nullopt;
    return value->dword;
  }

  // Only drive C is known; it maps to the root filesystem, whose f_fsid is cut to its low 32 bits.
  std::optional<uint32_t> VolumeSerial(const std::string& drive) const override {
    if (drive != "c" && drive != "C") return std::nullopt;
    struct statvfs info {};
    if (::statvfs("/", &info) != 0) return std::nullopt;
    return static_cast<uint32_t>(info.f_fsid & 0xFFFFFFFFu);
  }

  VersionFacts Version() const override {
    // Computed on the first call only; later calls return the same facts.
    static const VersionFacts facts = ReadVersionFacts();
    return facts;
  }

 private:
  static std::string WithoutTerminator(std::string data) {
    if (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
  }

  // A value of HKEY_LOCAL_MACHINE; a read error counts as a missing value
  // and is reported the first time.
  std::optional<RegValue> MachineValue(const std::string& keyPath, const std::string& name) const {
    try {
      return FRegistry.FindValue(RegistryHive::LocalMachine, keyPath, name);
    } catch (const std::exception& e) {
      // exchange sets the flag and returns its old value in one step, so only the first failing
      // call, even across threads, writes a warning.
      if (!FReported.exchange(true))
        FEventLog.WriteEventLog(std::string("Cannot read the machine's registry values: ") + e.what(),
                                EventType::Warning, 0, 0);
      return std::nullopt;
    }
  }

  Registry& FRegistry;
  EventLog& FEventLog;
  mutable std::atomic<bool> FReported{false};
};

}  // namespace

std::unique_ptr<MachineInfo> NewSystemMachineInfo(Registry& registry, EventLog& eventLog) {
  return std::make_unique<PosixMachineInfo>(registry, eventLog);
}

}  // namespace kld::platform
