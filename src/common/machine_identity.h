#pragma once
// Texts that describe the workstation: computer, user and domain names, the
// registered owner and organisation, the BIOS name, volume serials, the
// Windows version and edition, and the two composite texts built from them
// (the machine tag that names probe and heartbeat files, and the machine
// description sent with uploads). A value that cannot be obtained is "".
//
// Each function reads its facts from the MachineInfo it is given (the
// platform bundle's machine in the service).

#include <string>

#include "platform/machine_info.h"

namespace kld {

using platform::MachineInfo;

// The computer name; "" when it is unknown or 16 characters or longer (the
// name must fit a buffer of 16 characters with its terminator).
std::string ComputerNameText(const MachineInfo& machine);
std::string UserNameText(const MachineInfo& machine);
std::string UserDomainText(const MachineInfo& machine);
// "RegisteredOrganization" / "RegisteredOwner" of the machine's current
// version key (the 9x key on the 9x family, the NT key everywhere else).
std::string RegisteredOrgText(const MachineInfo& machine);
std::string RegisteredOwnerText(const MachineInfo& machine);
// "" on the NT family; elsewhere the registered "BIOSName" value.
std::string BiosNameText(const MachineInfo& machine);
// "XXXX-XXXX", the serial's high and low 16 bits in upper-case hex; "" when
// the drive has no volume.
std::string VolumeSerialText(const std::string& drive, const MachineInfo& machine);

// The version kind of the facts: 0 (no known Windows version) to 16.
int VersionKindOf(const platform::VersionFacts& facts);
// The version name, a blank and the service-pack text ("SP3" or "").
// Raises EConvertError when the "CSDVersion" value read for kinds outside
// 10..16 has a hexadecimal form with a letter in it.
std::string WindowsVersionText(const MachineInfo& machine);
// The edition name ("Workstation", "Home Edition", ...) or "". Raises the
// same EConvertError for kind 9.
std::string WindowsEditionText(const MachineInfo& machine);

// "pc_" + computer name; "pc_" alone when the name is empty or obtaining it
// raises (the error is swallowed).
std::string MachineTagText(const MachineInfo& machine);
// Computer name "/" organisation "/" user domain; a part that raises is left
// out together with the "/" in front of it, and its error is swallowed.
std::string MachineDescriptionText(const MachineInfo& machine);

}  // namespace kld
