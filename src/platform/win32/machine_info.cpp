/*
 * Answers questions about the local machine: the computer, user and domain names, text and number
 * values under HKEY_LOCAL_MACHINE, a drive's volume serial, and the system's version facts.
 * NewSystemMachineInfo hands out a WindowsMachineInfo that keeps references to the given Registry
 * and EventLog, so both must outlive it. Each registry read goes through MachineValue, which turns
 * a thrown read error into a missing value and logs one warning per object. Version facts are
 * gathered on the first Version call and kept for the rest of the process.
 */
#include "platform/win32/windows_api.h"

#include <atomic>
#include <exception>
#include <vector>

#include "platform/event_log.h"
#include "platform/machine_info.h"
#include "platform/registry.h"

namespace kld::platform {

namespace {

// Strips leading and trailing blanks only, not tabs: "  Service Pack 3 " gives "Service Pack 3",
// and a text of blanks alone, or an empty one, gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Maps the processor architecture word of SYSTEM_INFO to the platform's enum; any value not listed
// becomes Unknown.
ProcessorArchitecture ArchitectureOf(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return ProcessorArchitecture::X86;
    case PROCESSOR_ARCHITECTURE_AMD64: return ProcessorArchitecture::X64;
    case PROCESSOR_ARCHITECTURE_IA64: return ProcessorArchitecture::IA64;
    case 12: return ProcessorArchitecture::Arm64;  // PROCESSOR_ARCHITECTURE_ARM64
    default: return ProcessorArchitecture::Unknown;
  }
}

// The native system information where the system offers the call (looked
// up by name, as systems before XP lack it), else the ordinary one.
ProcessorArchitecture NativeArchitecture() {
  using NativeInfoCall = void(WINAPI*)(LPSYSTEM_INFO);
  SYSTEM_INFO info{};
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  const auto native = kernel ? reinterpret_cast<NativeInfoCall>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel, "GetNativeSystemInfo")))
                             : nullptr;
  // For a 32-bit process on a 64-bit system, GetNativeSystemInfo reports the real processor, while
  // GetSystemInfo reports the emulated one.
  if (native) {
    native(&info);
  } else {
    ::GetSystemInfo(&info);
  }
  return ArchitectureOf(info.wProcessorArchitecture);
}

// The product version (major and minor word) of the system's kernel32.dll.
void ReadKernelProductVersion(VersionFacts& facts) {
  char path[MAX_PATH] = {};
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (!kernel || ::GetModuleFileNameA(kernel, path, sizeof path) == 0) return;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return;
  std::vector<char> block(size);
  if (!::GetFileVersionInfoA(path, 0, size, block.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" yields the fixed-size part of the version block, which points into block,
  // so block must live until the fields are copied.
  if (!::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    return;
  // The high word is the major and the low word the minor: a dwProductVersionMS with high word 4
  // and low word 10 gives 4 and 10.
  facts.kernelProductMajor = HIWORD(fixed->dwProductVersionMS);
  facts.kernelProductMinor = LOWORD(fixed->dwProductVersionMS);
}

PlatformFamily FamilyOf(DWORD platformId) {
  if (platformId == VER_PLATFORM_WIN32_NT) return PlatformFamily::NT;
  if (platformId == VER_PLATFORM_WIN32_WINDOWS) return PlatformFamily::Win9x;
  return PlatformFamily::Other;
}

// The facts the system reports to the process (a compatibility version, when
// the system gives one, is taken as it is).
VersionFacts ReadVersionFacts() {
  VersionFacts facts;
  OSVERSIONINFOA basic{};
  basic.dwOSVersionInfoSize = sizeof basic;
  // If even the basic query fails, the default facts are returned, with no architecture or server
  // R2 flag read.
  if (!::GetVersionExA(&basic)) return facts;
  facts.family = FamilyOf(basic.dwPlatformId);
  facts.major = basic.dwMajorVersion;
  facts.minor = basic.dwMinorVersion;
  facts.servicePackText = Trimmed(basic.szCSDVersion);
  OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  // A second query with the larger structure; when the system refuses it, extendedInfoRead stays
  // false and the product type, suite mask and service pack major keep their defaults.
  if (::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
    facts.extendedInfoRead = true;
    facts.productType = extended.wProductType;
    facts.suiteMask = extended.wSuiteMask;
    facts.servicePackMajor = extended.wServicePackMajor;
  }
  facts.nativeArchitecture = NativeArchitecture();
  if (facts.family == PlatformFamily::Win9x) ReadKernelProductVersion(facts);
  facts.serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
  return facts;
}

// Switches the system's error boxes for critical errors (a drive without a
// medium) off for the life of the object.
class NoCriticalErrorBoxes {
 public:
  // SetErrorMode returns the mode it replaces; the second call ORs that mode back in, so its other
  // flags stay set while the boxes are off.
  NoCriticalErrorBoxes() : FPrevious(::SetErrorMode(SEM_FAILCRITICALERRORS)) {
    ::SetErrorMode(FPrevious | SEM_FAILCRITICALERRORS);
  }
  ~NoCriticalErrorBoxes() { ::SetErrorMode(FPrevious); }
  NoCriticalErrorBoxes(const NoCriticalErrorBoxes&) = delete;
  NoCriticalErrorBoxes& operator=(const NoCriticalErrorBoxes&) = delete;

 private:
  UINT FPrevious;
};

class WindowsMachineInfo final : public MachineInfo {
 public:
  WindowsMachineInfo(Registry& registry, EventLog& eventLog)
      : FRegistry(registry), FEventLog(eventLog) {}

  // The NetBIOS name of the computer.
  std::string ComputerName() const override {
    char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof buffer;
    if (!::GetComputerNameA(buffer, &size)) return {};
    // On success size holds the length without the NUL; the name is cut at its first dot, and a
    // name without one is kept whole.
    const std::string name(buffer, size);
    return name.substr(0, name.find('.'));
  }

  std::string UserName() const override {
    char buffer[257] = {};  // UNLEN + 1
    DWORD size = sizeof buffer;
    if (!::GetUserNameA(buffer, &size)) return {};
    return buffer;
  }

  // The domain the local machine's account lookup names for the user: a
  // first call learns the sizes, a second one fills the buffers.
  std::string UserDomain() const override {
    const std::string user = UserName();
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use{};
    ::LookupAccountNameA(nullptr, user.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    // The first call, made without buffers, only reports the sizes; a zero SID size means the name
    // was not found.
    if (sidSize == 0) return {};
    std::vector<BYTE> sid(sidSize);
    std::string domain(domainSize + 1, '\0');
    if (!::LookupAccountNameA(nullptr, user.c_str(), sid.data(), &sidSize, domain.data(),
                              &domainSize, &use))
      return {};
    // c_str cuts the text at the first NUL, dropping the byte reserved for the terminator.
    return domain.c_str();
  }

  std::string RegistryText(const std::string& keyPath, const std::string& name) const override {
    const std::optional<RegValue> value = MachineValue(keyPath, name);
    if (!value) return {};
    switch (value->type) {
      case RegValueType::String:
      case RegValueType::ExpandString:
        return value->data;  // the registry layer has taken its NUL off
      case RegValueType::Binary:
        // A binary value may carry one trailing NUL, which WithoutTerminator removes.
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

  std::optional<uint32_t> VolumeSerial(const std::string& drive) const override {
    // Keeps a drive without a medium from showing an error box during the query; drive is a bare
    // letter, so "C" gives the root "C:\\".
    const NoCriticalErrorBoxes noBoxes;
    const std::string root = drive + ":\\";
    DWORD serial = 0;
    if (!::GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
      return std::nullopt;
    return static_cast<uint32_t>(serial);
  }

  VersionFacts Version() const override {
    // Read once, on the first call, in a thread-safe static initialisation; later changes of the
    // system are not seen.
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
      // exchange lets only the first failure, across all threads, write the warning; later
      // failures stay silent.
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
  return std::make_unique<WindowsMachineInfo>(registry, eventLog);
}

}  // namespace kld::platform
