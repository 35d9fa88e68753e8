// The Windows version and edition texts of the machine identity: the
// classification of the version facts into a version kind, the service-pack
// number and the edition rules.

#include <cstdio>

#include "base/exceptions.h"
#include "common/machine_identity.h"
#include "base/text_utils.h"

namespace kld {

namespace {

using platform::PlatformFamily;
using platform::ProcessorArchitecture;
using platform::VersionFacts;

// Registry keys read when the version facts do not suffice: the CSDVersion number for the service
// pack and the product type for the edition.
constexpr char kWindowsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Windows";
constexpr char kProductOptionsKey[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// Values compared with VersionFacts::productType.
constexpr uint8_t kWorkstation = 1;
constexpr uint8_t kDomainController = 2;
constexpr uint8_t kServer = 3;

// Bits tested against VersionFacts::suiteMask.
constexpr uint16_t kSuiteEnterprise = 0x0002;
constexpr uint16_t kSuiteDatacenter = 0x0080;
constexpr uint16_t kSuitePersonal = 0x0200;
constexpr uint16_t kSuiteBlade = 0x0400;

// Each code indexes the names in EditionName, in this order.
enum EditionCode {
  kNoEdition, kEditionWorkstation, kEditionServer, kEditionAdvancedServer, kEditionHome,
  kEditionProfessional, kEditionDatacenter, kEditionEnterprise, kEditionWeb
};

// A minor below 10 is Windows 95, kind 2 when the service-pack text is B or C. Minors 10 to 89 are
// kind 3, or kind 4 with A, unless the kernel product version is 4.90, which gives kind 5. Minor
// 90 is also kind 5, and any larger minor gives 0.
int Kind9x(const VersionFacts& f) {
  const std::string& sp = f.servicePackText;
  if (f.minor < 10) return sp == "B" || sp == "C" ? 2 : 1;
  if (f.minor < 90) {
    if (f.kernelProductMajor == 4 && f.kernelProductMinor == 90) return 5;
    return sp == "A" ? 4 : 3;
  }
  return f.minor == 90 ? 5 : 0;
}

int KindNt52(const VersionFacts& f) {
  if (f.serverR2) return 14;
  // Version 5.2 is kind 14 when the R2 flag is set, 13 for a workstation product on a non-x86
  // native architecture, and 12 otherwise.
  if (f.nativeArchitecture != ProcessorArchitecture::X86 && f.productType == kWorkstation) return 13;
  return 12;
}

int KindNt(const VersionFacts& f) {
  switch (f.major) {
    case 3:
      // Minors 1, 5 and 51 map to kinds 6 to 8; any other minor gives 0.
      return f.minor == 1 ? 6 : f.minor == 5 ? 7 : f.minor == 51 ? 8 : 0;
    case 4:
      return 9;
    case 5:
      return f.minor == 0 ? 10 : f.minor == 1 ? 11 : f.minor == 2 ? KindNt52(f) : 0;
    case 6:
      if (f.minor != 0) return 0;
      // Version 6.0 is kind 15 only when the extended information was read and names a
      // workstation; otherwise it is 16.
      return f.extendedInfoRead && f.productType == kWorkstation ? 15 : 16;
    default:
      return 0;
  }
}

std::string KindName(int kind, const VersionFacts& f) {
  static const char* const kNames[] = {
      "", "Windows 95", "Windows 95 OSR2", "Windows 98", "Windows 98 SE", "Windows ME",
      "Windows NT 3.%u", "Windows NT 3.%u", "Windows NT 3.%u", "Windows NT 4.%u",
      "Windows 2000", "Windows XP", "Windows Server 2003", "Windows XP x64",
      "Windows Server 2003 \"R2\"", "Windows Vista", "Windows Server \"Longhorn\""};
  // Kinds 6 to 9 fill in the minor: kind 8 with minor 51 gives "Windows NT 3.51". The kind must be
  // in 0 to 16, the range VersionKindOf returns.
  if (kind < 6 || kind > 9) return kNames[kind];
  char text[32];
  std::snprintf(text, sizeof text, kNames[kind], static_cast<unsigned>(f.minor));
  return text;
}

bool UsesExtendedServicePack(int kind) { return kind >= 10 && kind <= 16; }

// The "CSDVersion" number written as (at least) four hex digits and read
// back as a decimal number: 0x0300 is service pack 3. A hex form with a
// letter is no decimal number and raises.
unsigned CsdServicePack(const MachineInfo& machine) {
  // A missing value counts as 0, which yields service pack 0.
  const uint32_t csd = machine.RegistryNumber(kWindowsKey, "CSDVersion").value_or(0);
  char hex[16];
  // %04X pads to at least four digits: 0x0200 gives "0200", which is read as 200 and divided by
  // 100 into 2.
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(csd));
  const std::string text = hex;
  if (text.find_first_not_of("0123456789") != std::string::npos)
    throw EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<unsigned>(std::stoul(text)) / 100;
}

unsigned ServicePackNumber(int kind, const VersionFacts& f, const MachineInfo& machine) {
  // Kinds 10 to 16 take the major service-pack number from the extended information, or 0 when it
  // was not read; the other kinds read CSDVersion.
  if (UsesExtendedServicePack(kind)) return f.extendedInfoRead ? f.servicePackMajor : 0;
  return CsdServicePack(machine);
}

bool IsServerProduct(const VersionFacts& f) {
  return f.productType == kDomainController || f.productType == kServer;
}

int EditionNt4(const VersionFacts& f, unsigned servicePack) {
  // NT 4 gets an edition from the facts only from service pack 6 on, and only with the extended
  // information read.
  if (servicePack < 6 || !f.extendedInfoRead) return kNoEdition;
  if (f.productType == kWorkstation) return kEditionWorkstation;
  return f.suiteMask & kSuiteEnterprise ? kEditionEnterprise : kEditionServer;
}

int Edition2000(const VersionFacts& f) {
  if (!IsServerProduct(f)) return kEditionProfessional;
  if (f.suiteMask & kSuiteDatacenter) return kEditionDatacenter;
  return f.suiteMask & kSuiteEnterprise ? kEditionAdvancedServer : kEditionServer;
}

int Edition2003(const VersionFacts& f) {
  if (IsServerProduct(f)) {
    if (f.suiteMask & kSuiteDatacenter) return kEditionDatacenter;
    if (f.suiteMask & kSuiteEnterprise) return kEditionEnterprise;
    // Web Edition applies only when the suite mask is exactly the blade bit; any other bit
    // alongside it gives Server.
    return f.suiteMask == kSuiteBlade ? kEditionWeb : kEditionServer;
  }
  return f.productType == kWorkstation ? kEditionProfessional : kNoEdition;
}

int EditionDesktop(const VersionFacts& f) {
  if (f.productType != kWorkstation) return kNoEdition;
  return f.suiteMask & kSuitePersonal ? kEditionHome : kEditionProfessional;
}

// Edition from the extended version information; kNoEdition when the kind
// has no rule or the information could not be read.
int EditionFromFacts(int kind, const VersionFacts& f, const MachineInfo& machine) {
  // Kind 9 reads CSDVersion before looking at the extended information, so it can raise even when
  // that information was not read.
  if (kind == 9) return EditionNt4(f, CsdServicePack(machine));
  if (!f.extendedInfoRead) return kNoEdition;
  switch (kind) {
    case 10: return Edition2000(f);
    case 12: case 13: case 14: return Edition2003(f);
    case 11: case 15: case 16: return EditionDesktop(f);
    default: return kNoEdition;
  }
}

int EditionFromProductOptions(const MachineInfo& machine) {
  // The product type text maps to an edition: WINNT to Workstation, SERVERNT to Advanced Server,
  // LANMANNT to Server, and anything else to none.
  const std::string type = machine.RegistryText(kProductOptionsKey, "ProductType");
  if (SameText(type, "WINNT")) return kEditionWorkstation;
  if (SameText(type, "SERVERNT")) return kEditionAdvancedServer;
  if (SameText(type, "LANMANNT")) return kEditionServer;
  return kNoEdition;
}

std::string EditionName(int code) {
  static const char* const kNames[] = {"", "Workstation", "Server", "Advanced Server",
                                       "Home Edition", "Professional", "Datacenter Server",
                                       "Enterprise", "Web Edition"};
  return kNames[code];
}

}  // namespace

int VersionKindOf(const VersionFacts& facts) {
  switch (facts.family) {
    case PlatformFamily::Win9x: return Kind9x(facts);
    case PlatformFamily::NT: return KindNt(facts);
    default: return 0;
  }
}

std::string WindowsVersionText(const MachineInfo& machine) {
  const VersionFacts facts = machine.Version();
  const int kind = VersionKindOf(facts);
  const unsigned servicePack = ServicePackNumber(kind, facts, machine);
  // Only a nonzero pack adds text: kind 11 with pack 2 gives "Windows XP SP2", and with pack 0
  // gives "Windows XP " with its trailing blank.
  const std::string servicePackText = servicePack > 0 ? "SP" + std::to_string(servicePack) : "";
  return KindName(kind, facts) + " " + servicePackText;
}

std::string WindowsEditionText(const MachineInfo& machine) {
  const VersionFacts facts = machine.Version();
  int code = EditionFromFacts(VersionKindOf(facts), facts, machine);
  // The product options are consulted only when the facts yield no edition, for example on NT 4
  // before service pack 6.
  if (code == kNoEdition) code = EditionFromProductOptions(machine);
  return EditionName(code);
}

}  // namespace kld
