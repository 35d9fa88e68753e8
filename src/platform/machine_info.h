#pragma once
// Raw facts about the workstation: its name, the user the process runs as,
// values of the HKEY_LOCAL_MACHINE registry hive, volume serials and the
// operating system's version facts. The identity texts are built from these
// facts elsewhere; this interface only reports them.
//
// Every operation may run on any thread. An implementation reports a fact it
// cannot obtain as the empty value stated per method; test doubles may also
// raise to simulate a failing system call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kld::platform {

class EventLog;
class Registry;

// The family the operating system belongs to, as the version facts see it.
enum class PlatformFamily { Other, Win9x, NT };

// The processor architecture the system runs on natively.
enum class ProcessorArchitecture { Unknown, X86, X64, IA64, Arm64 };

// Version facts, taken once per process.
struct VersionFacts {
  PlatformFamily family = PlatformFamily::Other;
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string servicePackText;  // trimmed of surrounding blanks
  // The extended version information: when it cannot be read, the fields
  // below it are zero.
  bool extendedInfoRead = false;
  uint8_t productType = 0;  // 1 workstation, 2 domain controller, 3 server
  uint16_t suiteMask = 0;
  uint16_t servicePackMajor = 0;
  ProcessorArchitecture nativeArchitecture = ProcessorArchitecture::Unknown;
  // 9x family only: product version of the system's kernel library
  // (major and minor word); zero elsewhere.
  uint16_t kernelProductMajor = 0;
  uint16_t kernelProductMinor = 0;
  bool serverR2 = false;  // the system metric SM_SERVERR2 is non-zero
};

class MachineInfo {
 public:
  virtual ~MachineInfo() = default;

  // The computer name as the system reports it, up to the first "."; ""
  // when it cannot be obtained. No length limit is applied here.
  virtual std::string ComputerName() const = 0;
  // The name of the user the process runs as; "" when unknown.
  virtual std::string UserName() const = 0;
  // The domain of that user's account: the computer name for a local
  // account, else the system's domain name; "" when there is none.
  virtual std::string UserDomain() const = 0;

  // A value of HKEY_LOCAL_MACHINE (keyPath with "\" between key names) read
  // as text: string, expandable string (not expanded) and binary values as
  // they are stored, without a terminating NUL; "" for a missing key or
  // value, a value of another type, or a hive that cannot be read.
  virtual std::string RegistryText(const std::string& keyPath, const std::string& name) const = 0;
  // A 32-bit number value of HKEY_LOCAL_MACHINE; nullopt when it is missing,
  // of another type or unreadable.
  virtual std::optional<uint32_t> RegistryNumber(const std::string& keyPath,
                                                 const std::string& name) const = 0;

  // The serial number of the volume behind a drive letter ("c" is the root
  // file system); nullopt when there is no such volume or it cannot be read.
  virtual std::optional<uint32_t> VolumeSerial(const std::string& drive) const = 0;

  // The version facts. The system's implementation reads them once per
  // process and returns the same facts afterwards.
  virtual VersionFacts Version() const = 0;
};

// The machine the process runs on: the machine facts of SystemPlatform().
// Lives until the process ends.
const MachineInfo& SystemMachineInfo();

// The facts of the machine the process runs on, with the values of
// HKEY_LOCAL_MACHINE read through registry. A hive that cannot be read gives
// empty values; the first such failure is written to eventLog as a warning
// ("Cannot read the machine's registry values: " + the reason), once for the
// life of the object, so a broken hive is seen without flooding the log.
// Both must outlive the object.
std::unique_ptr<MachineInfo> NewSystemMachineInfo(Registry& registry, EventLog& eventLog);

// Forwards every call to another MachineInfo; tests derive from it and
// override the facts they want to fix.
class MachineInfoWrapper : public MachineInfo {
 public:
  explicit MachineInfoWrapper(const MachineInfo& target) : FTarget(target) {}

  std::string ComputerName() const override { return FTarget.ComputerName(); }
  std::string UserName() const override { return FTarget.UserName(); }
  std::string UserDomain() const override { return FTarget.UserDomain(); }
  std::string RegistryText(const std::string& keyPath, const std::string& name) const override {
    return FTarget.RegistryText(keyPath, name);
  }
  std::optional<uint32_t> RegistryNumber(const std::string& keyPath,
                                         const std::string& name) const override {
    return FTarget.RegistryNumber(keyPath, name);
  }
  std::optional<uint32_t> VolumeSerial(const std::string& drive) const override {
    return FTarget.VolumeSerial(drive);
  }
  VersionFacts Version() const override { return FTarget.Version(); }

 private:
  const MachineInfo& FTarget;
};

}  // namespace kld::platform
