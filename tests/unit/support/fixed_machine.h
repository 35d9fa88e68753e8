#pragma once
// Machine facts a test fixes: a computer name, a registered organisation and
// a user domain, nothing else. Their identity texts are then known: the tag
// "pc_WS042" and the description "WS042/Acme Ltd/WORKGROUP".

#include <optional>
#include <string>

#include "platform/machine_info.h"

namespace kld::test {
inline namespace support {

class FixedMachine : public platform::MachineInfo {
 public:
  std::string computerName = "WS042";
  std::string organisation = "Acme Ltd";
  std::string userDomain = "WORKGROUP";

  std::string ComputerName() const override { return computerName; }
  std::string UserName() const override { return "dictation"; }
  std::string UserDomain() const override { return userDomain; }
  // Only "RegisteredOrganization" has a value, under whatever key.
  std::string RegistryText(const std::string&, const std::string& name) const override {
    return name == "RegisteredOrganization" ? organisation : std::string();
  }
  std::optional<uint32_t> RegistryNumber(const std::string&, const std::string&) const override {
    return std::nullopt;
  }
  std::optional<uint32_t> VolumeSerial(const std::string&) const override { return std::nullopt; }
  platform::VersionFacts Version() const override { return {}; }
};

}  // namespace support
}  // namespace kld::test
