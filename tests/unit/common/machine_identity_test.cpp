/*
 * Checks the machine identity texts against a FakeMachine whose version facts, names, serial and
 * failures each test sets directly, while registry values come from a scratch machine hive the
 * fixture writes. FakeMachine answers registry reads through the wrapper's own RegistryText, so a
 * read sees whatever hive WriteMachineHive last wrote. The Windows version cases run as one
 * parameterized test over a table. Each case writes CSDVersion and ProductType only when it sets
 * them. The remaining tests change one input or one failure flag at a time and check how the text
 * responds.
 */
#include "common/machine_identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "platform/isolated_registry.h"

namespace kld {
namespace {

using platform::PlatformFamily;
using platform::ProcessorArchitecture;
using platform::VersionFacts;

// Keys of the machine hive used here: the NT and 9x CurrentVersion keys hold the registered
// organization and owner, the Enum key holds BIOSName, the Windows key holds CSDVersion and
// ProductOptions holds ProductType.
constexpr char kNtKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char k9xKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr char kBiosKey[] = "Enum\\Root\\*PNP0C01\\0000";
constexpr char kWindowsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Windows";
constexpr char kProductOptionsKey[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// Machine facts fixed by the test; registry values come from the machine
// hive the fixture writes.
class FakeMachine : public platform::MachineInfoWrapper {
 public:
  // The wrapped target is the isolated registry's machine, so the base class reads the scratch
  // hive rather than the real one.
  explicit FakeMachine(const platform::MachineInfo& target) : MachineInfoWrapper(target) {}

  VersionFacts facts;
  std::string computerName = "WS042";
  std::string userDomain = "WORKGROUP";
  // Empty by default, so VolumeSerial reports no serial until a test sets one.
  std::optional<uint32_t> serial;
  // Each flag makes its accessor throw instead of answering, so tests can check that one failing
  // part is dropped or emptied while the rest of a text survives.
  bool computerNameFails = false;
  bool registryFails = false;
  bool userDomainFails = false;

  std::string ComputerName() const override {
    if (computerNameFails) throw EOSError("computer name unavailable");
    return computerName;
  }
  std::string UserDomain() const override {
    if (userDomainFails) throw EOSError("account lookup failed");
    return userDomain;
  }
  // Only the failure check is added; otherwise the value comes from the scratch hive, so registry
  // expectations depend on the last WriteMachineHive call.
  std::string RegistryText(const std::string& key, const std::string& name) const override {
    if (registryFails) throw ERegistryException("hive unreadable");
    return MachineInfoWrapper::RegistryText(key, name);
  }
  std::optional<uint32_t> VolumeSerial(const std::string&) const override { return serial; }
  VersionFacts Version() const override { return facts; }
};

using platform::RegValue;
using platform::RegValueType;
using RegKey = test::IsolatedRegistry::MachineKey;

// Registry value builders in the order {name, type, text data, number}; only Dword fills the
// number, the others carry their content as text.
RegValue Text(const std::string& name, const std::string& text) {
  return {name, RegValueType::String, text, 0};
}
RegValue Dword(const std::string& name, uint32_t value) { return {name, RegValueType::DWord, "", value}; }
RegValue ExpandText(const std::string& name, const std::string& text) {
  return {name, RegValueType::ExpandString, text, 0};
}
RegValue Bytes(const std::string& name, const std::string& bytes) {
  return {name, RegValueType::Binary, bytes, 0};
}

// Reads the registry from a scratch place for the test's lifetime and
// writes the machine hive there.
class MachineIdentityTest : public ::testing::Test {
 protected:
  // Replaces the whole hive, so keys from an earlier call are gone afterwards and
  // WriteMachineHive({}) leaves nothing to read.
  void WriteMachineHive(const std::vector<RegKey>& keys) { FRegistry.ReplaceMachineHive(keys); }

 private:
  // Declared before machine, so it is constructed first and machine's initializer can take its
  // Machine(); the access specifiers do not change that order, only the declaration order does.
  test::IsolatedRegistry FRegistry;

 protected:
  FakeMachine machine{FRegistry.Machine()};
};

// No family is set here, only version 6.1 on x64; the table expects kind 0 for these facts, and
// the registered values are read from the NT key.
VersionFacts Linux() {
  VersionFacts f;
  f.major = 6;
  f.minor = 1;
  f.nativeArchitecture = ProcessorArchitecture::X64;
  return f;
}

// Major is always 4; the minor, the service pack letter and a nonzero kernel product version
// choose among 95, OSR2, 98, SE and ME, as the table's cases show.
VersionFacts Win9x(uint32_t minor, const std::string& servicePack, uint16_t kernelMajor = 0,
                   uint16_t kernelMinor = 0) {
  VersionFacts f;
  f.family = PlatformFamily::Win9x;
  f.major = 4;
  f.minor = minor;
  f.servicePackText = servicePack;
  f.kernelProductMajor = kernelMajor;
  f.kernelProductMinor = kernelMinor;
  f.nativeArchitecture = ProcessorArchitecture::X86;
  return f;
}

// Marks extended information as read, so productType, suiteMask and servicePackMajor count; in the
// table productType 1 is a workstation edition and 2 or 3 a server.
VersionFacts Nt(uint32_t major, uint32_t minor, uint8_t productType = 1, uint16_t suite = 0,
                uint16_t servicePack = 0,
                ProcessorArchitecture architecture = ProcessorArchitecture::X86) {
  VersionFacts f;
  f.family = PlatformFamily::NT;
  f.major = major;
  f.minor = minor;
  f.extendedInfoRead = true;
  f.productType = productType;
  f.suiteMask = suite;
  f.servicePackMajor = servicePack;
  f.nativeArchitecture = architecture;
  return f;
}

VersionFacts R2(VersionFacts f) {
  f.serverR2 = true;
  return f;
}

// Clears everything only the extended information supplies, so the edition has to come from the
// registry's ProductType, as "WINNT" giving Workstation for NT 4.0 SP6 shows.
VersionFacts WithoutExtendedInfo(VersionFacts f) {
  f.extendedInfoRead = false;
  f.productType = 0;
  f.suiteMask = 0;
  f.servicePackMajor = 0;
  return f;
}

// A version case: the facts, the registry's "CSDVersion" number and
// "ProductType" text (when set), and the expected kind and texts.
struct VersionCase {
  const char* what;
  VersionFacts facts;
  // An unset optional means no value is written at all, which differs from writing a zero or an
  // empty text.
  std::optional<uint32_t> csdVersion;
  std::optional<std::string> productType;
  int kind;
  std::string version;
  std::string edition;
};

// Suite mask bits the table combines; Web Edition needs the blade bit alone, since kBlade |
// kSingleUserTs gives plain Server.
const uint16_t kPersonal = 0x0200, kSingleUserTs = 0x0100, kEnterprise = 0x0002,
               kDatacenter = 0x0080, kBlade = 0x0400;
const auto kX64 = ProcessorArchitecture::X64;

// In kinds 0 to 9 the expected service pack is the CSD number's hex digits without the last two,
// read as decimal: 0x0100 gives SP1 and 0x12345 gives SP123. Kinds 10 to 16 use servicePackMajor
// instead, which is why Vista with 0x0300 and zero in the facts shows no SP. A lower-case letter
// such as "b" counts as no letter.
const VersionCase kVersionCases[] = {
    {"linux", Linux(), {}, {}, 0, " ", ""},
    {"linux csd sp1", Linux(), 0x0100, {}, 0, " SP1", ""},
    {"linux csd of five digits", Linux(), 0x12345, {}, 0, " SP123", ""},
    {"linux product type", Linux(), {}, "WinNT", 0, " ", "Workstation"},
    {"nt 6.1 desktop", Nt(6, 1, 1, 0, 1), {}, "WINNT", 0, " ", "Workstation"},
    {"nt 6.1 server", Nt(6, 1, 3, 0, 1), {}, "ServerNT", 0, " ", "Advanced Server"},
    {"nt 10 server lanman", Nt(10, 0, 2), 0x0200, "lanmannt", 0, " SP2", "Server"},
    {"nt 3.2", Nt(3, 2), {}, {}, 0, " ", ""},
    {"nt 6.2", Nt(6, 2), {}, "other", 0, " ", ""},
    {"9x minor 95", Win9x(95, ""), {}, {}, 0, " ", ""},
    {"95", Win9x(0, ""), {}, {}, 1, "Windows 95 ", ""},
    {"95 lower-case b", Win9x(0, "b"), {}, {}, 1, "Windows 95 ", ""},
    {"95 osr2 B", Win9x(0, "B"), {}, {}, 2, "Windows 95 OSR2 ", ""},
    {"95 osr2 C", Win9x(3, "C"), 0x0100, {}, 2, "Windows 95 OSR2 SP1", ""},
    {"98", Win9x(10, ""), {}, {}, 3, "Windows 98 ", ""},
    {"98 with csd", Win9x(10, ""), 0x0100, "WINNT", 3, "Windows 98 SP1", "Workstation"},
    {"98 lower-case a", Win9x(10, "a"), {}, {}, 3, "Windows 98 ", ""},
    {"98 se", Win9x(10, "A"), {}, {}, 4, "Windows 98 SE ", ""},
    {"me minor 90", Win9x(90, ""), {}, {}, 5, "Windows ME ", ""},
    {"me by kernel version", Win9x(10, "A", 4, 90), {}, {}, 5, "Windows ME ", ""},
    {"nt 3.1", Nt(3, 1), 0x0300, {}, 6, "Windows NT 3.1 SP3", ""},
    {"nt 3.5", Nt(3, 5), {}, {}, 7, "Windows NT 3.5 ", ""},
    {"nt 3.51", Nt(3, 51), 0x0500, "LanmanNT", 8, "Windows NT 3.51 SP5", "Server"},
    {"nt 4 workstation sp6", Nt(4, 0, 1), 0x0600, {}, 9, "Windows NT 4.0 SP6", "Workstation"},
    {"nt 4 enterprise sp6", Nt(4, 0, 3, kEnterprise), 0x0600, {}, 9, "Windows NT 4.0 SP6",
     "Enterprise"},
    {"nt 4 server sp6", Nt(4, 0, 2), 0x0600, {}, 9, "Windows NT 4.0 SP6", "Server"},
    {"nt 4 sp5 uses product options", Nt(4, 0, 1), 0x0500, "LANMANNT", 9,
     "Windows NT 4.0 SP5", "Server"},
    {"nt 4 sp5 without product options", Nt(4, 0, 1), 0x0500, {}, 9, "Windows NT 4.0 SP5", ""},
    {"nt 4 sp6 without extended info", WithoutExtendedInfo(Nt(4, 0)), 0x0600, "WINNT", 9,
     "Windows NT 4.0 SP6", "Workstation"},
    {"2000 professional", Nt(5, 0, 1, 0, 4), 0x0100, {}, 10, "Windows 2000 SP4", "Professional"},
    {"2000 datacenter", Nt(5, 0, 3, kDatacenter | kEnterprise, 4), {}, {}, 10,
     "Windows 2000 SP4", "Datacenter Server"},
    {"2000 advanced server", Nt(5, 0, 2, kEnterprise), {}, {}, 10, "Windows 2000 ",
     "Advanced Server"},
    {"2000 server", Nt(5, 0, 3), {}, {}, 10, "Windows 2000 ", "Server"},
    {"2000 without extended info", WithoutExtendedInfo(Nt(5, 0)), 0x0400, "ServerNT", 10,
     "Windows 2000 ", "Advanced Server"},
    {"xp home", Nt(5, 1, 1, kPersonal | kSingleUserTs, 3), {}, {}, 11, "Windows XP SP3",
     "Home Edition"},
    {"xp professional", Nt(5, 1, 1, kSingleUserTs, 2), {}, {}, 11, "Windows XP SP2",
     "Professional"},
    {"xp server product type", Nt(5, 1, 3, kPersonal), {}, "ServerNT", 11, "Windows XP ",
     "Advanced Server"},
    {"2003 server", Nt(5, 2, 3, 0, 2), {}, {}, 12, "Windows Server 2003 SP2", "Server"},
    {"2003 datacenter", Nt(5, 2, 2, kDatacenter), {}, {}, 12, "Windows Server 2003 ",
     "Datacenter Server"},
    {"2003 enterprise", Nt(5, 2, 3, kEnterprise), {}, {}, 12, "Windows Server 2003 ",
     "Enterprise"},
    {"2003 web edition", Nt(5, 2, 3, kBlade), {}, {}, 12, "Windows Server 2003 ", "Web Edition"},
    {"2003 blade with more bits", Nt(5, 2, 3, kBlade | kSingleUserTs), {}, {}, 12,
     "Windows Server 2003 ", "Server"},
    {"2003 x86 workstation", Nt(5, 2, 1), {}, {}, 12, "Windows Server 2003 ", "Professional"},
    {"2003 x64 server", Nt(5, 2, 3, 0, 1, kX64), {}, {}, 12, "Windows Server 2003 SP1", "Server"},
    {"2003 other product type", Nt(5, 2, 7), {}, "WINNT", 12, "Windows Server 2003 ",
     "Workstation"},
    {"xp x64", Nt(5, 2, 1, 0, 1, kX64), {}, {}, 13, "Windows XP x64 SP1", "Professional"},
    {"2003 r2", R2(Nt(5, 2, 3, 0, 2)), {}, {}, 14, "Windows Server 2003 \"R2\" SP2", "Server"},
    {"2003 r2 wins over xp x64", R2(Nt(5, 2, 1, 0, 0, kX64)), {}, {}, 14,
     "Windows Server 2003 \"R2\" ", "Professional"},
    {"vista", Nt(6, 0, 1), 0x0300, {}, 15, "Windows Vista ", "Professional"},
    {"vista home", Nt(6, 0, 1, kPersonal, 1), {}, {}, 15, "Windows Vista SP1", "Home Edition"},
    {"longhorn", Nt(6, 0, 3, 0, 1), {}, "ServerNT", 16, "Windows Server \"Longhorn\" SP1",
     "Advanced Server"},
    {"longhorn without extended info", WithoutExtendedInfo(Nt(6, 0)), 0x0100, {}, 16,
     "Windows Server \"Longhorn\" ", ""},
};

// Failure output names the case instead of dumping its bytes.
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.what; }

// Combines the scratch-hive fixture with a VersionCase parameter, so each row writes its own hive
// before the checks run.
class WindowsVersionTest : public MachineIdentityTest,
                           public ::testing::WithParamInterface<VersionCase> {};

TEST_P(WindowsVersionTest, KindVersionAndEdition) {
  const VersionCase& c = GetParam();
  std::vector<RegValue> windowsValues, productValues;
  if (c.csdVersion) windowsValues.push_back(Dword("CSDVersion", *c.csdVersion));
  if (c.productType) productValues.push_back(Text("ProductType", *c.productType));
  // Both keys are written even when a case leaves them empty, replacing whatever an earlier case
  // stored.
  WriteMachineHive({{kWindowsKey, windowsValues}, {kProductOptionsKey, productValues}});
  machine.facts = c.facts;

  // The kind is computed from the facts alone, while the version and edition texts also read the
  // hive through machine.
  EXPECT_EQ(c.kind, VersionKindOf(c.facts));
  EXPECT_EQ(c.version, WindowsVersionText(machine));
  EXPECT_EQ(c.edition, WindowsEditionText(machine));
}

// Test names allow only letters, digits and underscores, so any other character in a case's
// description becomes '_', turning "nt 3.51" into "nt_3_51".
INSTANTIATE_TEST_SUITE_P(Table, WindowsVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The message quotes the value as "0A00", and its hex letter keeps the service pack from reading
// as a decimal integer, so WindowsVersionText raises EConvertError.
TEST_F(MachineIdentityTest, CsdVersionWithHexLetterRaisesConversionError) {
  WriteMachineHive({{kWindowsKey, {Dword("CSDVersion", 0x0A00)}},
                    {kProductOptionsKey, {Text("ProductType", "WinNT")}}});
  machine.facts = Linux();
  try {
    WindowsVersionText(machine);
    FAIL() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ("'0A00' is not a valid integer value", e.Message());
  }
  // Outside kind 9 the edition does not read the service pack.
  EXPECT_EQ("Workstation", WindowsEditionText(machine));

  // Nt(4, 0, 1) is kind 9, so the same unreadable CSDVersion now makes both texts raise.
  machine.facts = Nt(4, 0, 1);
  EXPECT_THROW(WindowsVersionText(machine), EConvertError);
  EXPECT_THROW(WindowsEditionText(machine), EConvertError);

  // Kinds 10 to 16 take the service pack from the facts instead.
  machine.facts = Nt(5, 1, 1, 0, 3);
  // XP is kind 11, so the unreadable CSDVersion is never parsed and "SP3" comes from
  // servicePackMajor.
  EXPECT_EQ("Windows XP SP3", WindowsVersionText(machine));
}

// A CSDVersion stored as text rather than as a DWORD gives no service pack number, leaving
// "Windows NT 4.0 " with a bare trailing space.
TEST_F(MachineIdentityTest, CsdVersionOfAnotherTypeCountsAsZero) {
  WriteMachineHive({{kWindowsKey, {Text("CSDVersion", "0300")}}});
  machine.facts = Nt(4, 0, 1);
  EXPECT_EQ("Windows NT 4.0 ", WindowsVersionText(machine));
}

// Only names shorter than 16 characters are kept; 16 or more, like an empty name, give an empty
// text.
TEST_F(MachineIdentityTest, ComputerNameMustFitSixteenCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"WS042", "WS042"},
      {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},  // 15 characters
      {"ABCDEFGHIJKLMNOP", ""},                // 16 characters
      {"a-very-long-workstation-name", ""},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) {
    machine.computerName = name;
    EXPECT_EQ(expected, ComputerNameText(machine)) << name;
  }
}

// The tag is "pc_" followed by the computer name text, so a 17-character name or a ComputerName
// that throws leaves only the prefix instead of raising.
TEST_F(MachineIdentityTest, MachineTagFallsBackToPrefixAlone) {
  machine.computerName = "WS042";
  EXPECT_EQ("pc_WS042", MachineTagText(machine));
  machine.computerName = "";
  EXPECT_EQ("pc_", MachineTagText(machine));
  machine.computerName = "ABCDEFGHIJKLMNOPQ";
  EXPECT_EQ("pc_", MachineTagText(machine));
  machine.computerName = "WS042";
  machine.computerNameFails = true;
  EXPECT_EQ("pc_", MachineTagText(machine));
}

// The parts are computer name, organization and user domain joined by '/'. An empty or failing
// name keeps an empty first slot, while a failing registry or domain lookup drops that part and
// one '/'.
TEST_F(MachineIdentityTest, MachineDescriptionGuardsEachPart) {
  WriteMachineHive({{kNtKey, {Text("RegisteredOrganization", "Acme Ltd")}}});
  machine.facts = Nt(5, 1);
  EXPECT_EQ("WS042/Acme Ltd/WORKGROUP", MachineDescriptionText(machine));

  machine.computerName = "";
  EXPECT_EQ("/Acme Ltd/WORKGROUP", MachineDescriptionText(machine));
  machine.computerNameFails = true;
  EXPECT_EQ("/Acme Ltd/WORKGROUP", MachineDescriptionText(machine));

  machine.computerNameFails = false;
  machine.computerName = "WS042";
  machine.registryFails = true;
  EXPECT_EQ("WS042/WORKGROUP", MachineDescriptionText(machine));

  machine.registryFails = false;
  machine.userDomainFails = true;
  EXPECT_EQ("WS042/Acme Ltd", MachineDescriptionText(machine));

  machine.userDomainFails = false;
  machine.userDomain = "";
  // Empty values, unlike failures, keep their slots, so an empty hive and an empty domain give
  // "WS042//".
  WriteMachineHive({});
  EXPECT_EQ("WS042//", MachineDescriptionText(machine));
}

// NT facts and the family-less Linux facts both read the NT key; only Win9x facts switch to the 9x
// key.
TEST_F(MachineIdentityTest, RegisteredValuesFollowTheFamilysKey) {
  WriteMachineHive({
      {kNtKey, {Text("RegisteredOrganization", "NT Org"), Text("RegisteredOwner", "NT Owner")}},
      {k9xKey, {Text("RegisteredOrganization", "9x Org"), Text("RegisteredOwner", "9x Owner")}},
  });
  const std::pair<VersionFacts, std::string> cases[] = {
      {Nt(5, 1), "NT "}, {Win9x(10, ""), "9x "}, {Linux(), "NT "}};
  for (const auto& [facts, prefix] : cases) {
    machine.facts = facts;
    EXPECT_EQ(prefix + "Org", RegisteredOrgText(machine));
    EXPECT_EQ(prefix + "Owner", RegisteredOwnerText(machine));
  }
}

// Text and expandable text come back as stored, with no variable expansion. Binary data stops at
// its first NUL or is taken whole when it has none, and a DWORD gives an empty text.
TEST_F(MachineIdentityTest, RegisteredValuesTakeTextTypesAsStored) {
  machine.facts = Linux();
  const std::string name = "RegisteredOrganization";
  const std::pair<RegValue, std::string> cases[] = {
      {Text(name, "Acme Ltd"), "Acme Ltd"},
      {Text(name, ""), ""},
      {ExpandText(name, "%SystemRoot%\\Acme"), "%SystemRoot%\\Acme"},
      {Bytes(name, std::string("Acme\0", 5)), "Acme"},
      {Bytes(name, "Acme"), "Acme"},
      {Dword(name, 7), ""},
  };
  for (const auto& [stored, expected] : cases) {
    WriteMachineHive({{kNtKey, {stored}}});
    EXPECT_EQ(expected, RegisteredOrgText(machine)) << stored.data;
  }
  // A missing value, whether another name sits under the key or the hive is empty, gives an empty
  // text rather than an error.
  WriteMachineHive({{kNtKey, {Text("RegisteredOwner", "Someone")}}});
  EXPECT_EQ("", RegisteredOrgText(machine));
  WriteMachineHive({});
  EXPECT_EQ("", RegisteredOwnerText(machine));
}

// Only the NT family suppresses the BIOS name; Linux facts read it like the 9x family does.
TEST_F(MachineIdentityTest, BiosNameIsEmptyOnTheNtFamily) {
  WriteMachineHive({{kBiosKey, {Text("BIOSName", "Award BIOS")}}});
  machine.facts = Nt(5, 1);
  EXPECT_EQ("", BiosNameText(machine));
  machine.facts = Win9x(10, "");
  EXPECT_EQ("Award BIOS", BiosNameText(machine));
  machine.facts = Linux();
  EXPECT_EQ("Award BIOS", BiosNameText(machine));
}

// Upper-case hex with four digits per 16-bit half, zero-padded, so 0x0000ABCD gives "0000-ABCD";
// no serial gives an empty text.
TEST_F(MachineIdentityTest, VolumeSerialIsHighWordDashLowWord) {
  const std::pair<std::optional<uint32_t>, std::string> cases[] = {
      {0x1A2B3C4Du, "1A2B-3C4D"},
      {0x0000ABCDu, "0000-ABCD"},
      {0xFFFF0001u, "FFFF-0001"},
      {std::nullopt, ""},
  };
  for (const auto& [serial, expected] : cases) {
    machine.serial = serial;
    // FakeMachine ignores the volume argument, so only machine.serial decides the result.
    EXPECT_EQ(expected, VolumeSerialText("c", machine)) << expected;
  }
}

}  // namespace
}  // namespace kld
