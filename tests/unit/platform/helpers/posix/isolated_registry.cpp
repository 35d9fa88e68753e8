// The scratch hives as two ".reg" files in a scratch folder.

#include "platform/isolated_registry.h"

#include <cstdio>

#include "platform/posix/hive_file_registry.h"
#include "support/scratch_folder.h"

namespace kld::test {

namespace {

// No escaping is done: the text is placed between quotes as it is.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// An expandable string as the ".reg" format stores it: UTF-16LE bytes with
// the terminator (ASCII text only).
std::string ExpandStringData(const std::string& text) {
  std::string out = "hex(2):";
  char byte[8];
  for (const unsigned char c : text) {
    // Each ASCII byte becomes its own byte and a zero high byte, e.g. 'A' gives "41,00,"; the
    // closing "00,00" is the terminator.
    std::snprintf(byte, sizeof byte, "%02x,00,", c);
    out += byte;
  }
  return out + "00,00";
}

// Bytes as the ".reg" format stores them: "hex:41,63".
std::string BinaryData(const std::string& bytes) {
  std::string out = "hex:";
  char byte[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast to unsigned char keeps bytes above 0x7f as two hex digits instead of a
    // sign-extended value.
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x", static_cast<unsigned char>(bytes[i]));
    out += byte;
  }
  return out;
}

std::string ValueLine(const platform::RegValue& value) {
  using platform::RegValueType;
  switch (value.type) {
    case RegValueType::Binary: return Quoted(value.name) + "=" + BinaryData(value.data);
    case RegValueType::DWord: {
      char text[16];
      // Eight zero-padded hex digits, e.g. 0x300 gives dword:00000300.
      std::snprintf(text, sizeof text, "dword:%08x", value.dword);
      return Quoted(value.name) + "=" + text;
    }
    case RegValueType::ExpandString: return Quoted(value.name) + "=" + ExpandStringData(value.data);
    // String and any other kind are written as quoted text.
    default: return Quoted(value.name) + "=" + Quoted(value.data);
  }
}

}  // namespace

struct IsolatedRegistry::Impl {
  ScratchFolder folder{"kld-registry"};
  // Both hive paths point at the scratch folder; folder is declared first so its path exists when
  // registry is built.
  platform::HiveFileRegistry registry{{folder.Path(), folder.Path()}};
};

// FImpl is built before FMachine, which reads from its registry; the member order in the class
// keeps this so.
IsolatedRegistry::IsolatedRegistry()
    : FImpl(std::make_unique<Impl>()),
      FMachine(platform::NewSystemMachineInfo(FImpl->registry, FMachineEvents)) {}

IsolatedRegistry::~IsolatedRegistry() = default;

platform::Registry& IsolatedRegistry::Get() { return FImpl->registry; }

const platform::MachineInfo& IsolatedRegistry::Machine() const { return *FMachine; }

const platform::test::RecordingEventLog& IsolatedRegistry::MachineEvents() const {
  return FMachineEvents;
}

void IsolatedRegistry::ReplaceMachineHive(const std::vector<MachineKey>& keys) {
  // Without this header line the reader rejects the file as not a registry file.
  std::string hive = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const MachineKey& key : keys) {
    hive += "[HKEY_LOCAL_MACHINE\\" + key.path + "]\r\n";
    for (const platform::RegValue& value : key.values) hive += ValueLine(value) + "\r\n";
    hive += "\r\n";
  }
  // Overwrites the whole file, so keys that are not given are gone.
  FImpl->folder.Write("machine.reg", hive);
}

}  // namespace kld::test
