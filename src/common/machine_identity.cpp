/*
 * Builds text that describes the machine from a MachineInfo: computer name, user, domain, the
 * owner and organisation held in the registry, the BIOS name and volume serials. The registry
 * readers choose the CurrentVersion key by platform family. The composite texts wrap each step in
 * Guarded, so a step that raises std::exception is left out instead of failing the whole text.
 */
#include "common/machine_identity.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace kld {

namespace {

constexpr char kNtCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char k9xCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kBiosKey[] = "Enum\\Root\\*PNP0C01\\0000";
// The computer name buffer holds 15 characters and the terminator.
constexpr size_t kComputerNameBufferSize = 16;

// Win9x reads the 9x key; every other family reads the NT key.
std::string CurrentVersionKey(const MachineInfo& machine) {
  return machine.Version().family == platform::PlatformFamily::Win9x ? k9xCurrentVersionKey
                                                                     : kNtCurrentVersionKey;
}

// Runs one step of a composite text; an error of the step gives nullopt.
template <typename Step>
std::optional<std::string> Guarded(Step step) {
  try {
    return step();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string ComputerNameText(const MachineInfo& machine) {
  const std::string name = machine.ComputerName();
  // A name of 16 or more characters does not fit the buffer and yields "".
  return name.size() < kComputerNameBufferSize ? name : std::string();
}

std::string UserNameText(const MachineInfo& machine) { return machine.UserName(); }

std::string UserDomainText(const MachineInfo& machine) { return machine.UserDomain(); }

std::string RegisteredOrgText(const MachineInfo& machine) {
  return machine.RegistryText(CurrentVersionKey(machine), "RegisteredOrganization");
}

std::string RegisteredOwnerText(const MachineInfo& machine) {
  return machine.RegistryText(CurrentVersionKey(machine), "RegisteredOwner");
}

std::string BiosNameText(const MachineInfo& machine) {
  // Machines of the NT family give "" without reading the registry.
  if (machine.Version().family == platform::PlatformFamily::NT) return {};
  return machine.RegistryText(kBiosKey, "BIOSName");
}

std::string VolumeSerialText(const std::string& drive, const MachineInfo& machine) {
  const std::optional<uint32_t> serial = machine.VolumeSerial(drive);
  if (!serial) return {};
  char text[16];
  // Prints the upper and lower 16 bits as hex: serial 0x12AB34CD gives "12AB-34CD".
  std::snprintf(text, sizeof text, "%04X-%04X", static_cast<unsigned>(*serial >> 16),
                static_cast<unsigned>(*serial & 0xFFFFu));
  return text;
}

std::string MachineTagText(const MachineInfo& machine) {
  return "pc_" + Guarded([&] { return ComputerNameText(machine); }).value_or("");
}

std::string MachineDescriptionText(const MachineInfo& machine) {
  std::string text = Guarded([&] { return ComputerNameText(machine); }).value_or("");
  // A part is added with its "/" even when it is empty; only a step that raises is skipped. For
  // example, name "HOST", a raising organisation step and domain "LAN" give "HOST/LAN".
  if (auto org = Guarded([&] { return RegisteredOrgText(machine); })) text += "/" + *org;
  if (auto domain = Guarded([&] { return UserDomainText(machine); })) text += "/" + *domain;
  return text;
}

}  // namespace kld
