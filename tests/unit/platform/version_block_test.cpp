/*
 * These tests check ReadVersionBlock against the running test binary, a copy of it with damaged
 * magic, files that carry no block, and small ELF files built here. ElfBuilder writes a chosen
 * payload into a section with a chosen name, for both ELF classes. The tests expect the payload to
 * hold the magic "KLDVERSION1" and a NUL, then name and value pairs, each ending in a NUL, and
 * then an empty name that ends the list. Anything after that empty name is ignored. Files where no
 * such section is found are Absent. A section that is found but breaks this layout is Malformed.
 */
#include "platform/version_block.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/process_info.h"
#include "support/scratch_folder.h"
#include "support/version_block_copy.h"

namespace kld::platform {
namespace {

using test::ScratchFolder;
using Status = VersionBlock::Status;
using Strings = std::vector<std::pair<std::string, std::string>>;

// The BLOCK macro keeps embedded NULs: sizeof counts the literal's implicit terminator, and the
// minus one drops only that byte. For example, BLOCK("KLDVERSION1\0\0") is 13 bytes.
std::string Bytes(const char* text, size_t size) { return std::string(text, size); }
#define BLOCK(literal) Bytes(literal, sizeof(literal) - 1)

// Builds a small ELF file of one class: a data section holding the payload,
// the section-name string table, and the section header table at the end.
template <typename Ehdr, typename Shdr, unsigned char Class>
class ElfBuilder {
 public:
  // The builder writes the ELF header as zeros first, then the payload, the name table, padding
  // and three section headers. It fills in the real header last, once all offsets are known.
  // claimedExtra makes sh_size larger than the payload bytes actually written.
  static std::string Build(const std::string& sectionName, const std::string& payload,
                           size_t claimedExtra = 0) {
    // The leading NUL is the empty name at index 0, and sectionName starts at index 1. ".shstrtab"
    // starts at 2 + sectionName.size(), which is 13 for ".kldversion".
    const std::string names = std::string("\0", 1) + sectionName + '\0' + ".shstrtab" + '\0';
    std::string file(sizeof(Ehdr), '\0');
    const size_t payloadAt = file.size();
    file += payload;
    const size_t namesAt = file.size();
    file += names;
    // This rounds the size up to a multiple of 8 so the header table starts aligned; 75 becomes
    // 80.
    file.resize((file.size() + 7) & ~size_t{7}, '\0');
    const size_t headersAt = file.size();

    // Entry 0 stays all zero, as the ELF null section.
    Shdr sections[3] = {};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = payloadAt;
    sections[1].sh_size = payload.size() + claimedExtra;
    sections[2].sh_name = static_cast<uint32_t>(2 + sectionName.size());
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = namesAt;
    sections[2].sh_size = names.size();
    file.append(reinterpret_cast<const char*>(sections), sizeof sections);

    Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = Class;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Ehdr);
    header.e_shoff = headersAt;
    header.e_shentsize = sizeof(Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 2;
    // The header overwrites the zero placeholder at offset 0, so the payload offset equals
    // sizeof(Ehdr).
    std::memcpy(file.data(), &header, sizeof header);
    return file;
  }
};

using Elf64Builder = ElfBuilder<Elf64_Ehdr, Elf64_Shdr, ELFCLASS64>;
using Elf32Builder = ElfBuilder<Elf32_Ehdr, Elf32_Shdr, ELFCLASS32>;

std::string BuildElf(bool is64, const std::string& sectionName, const std::string& payload,
                     size_t claimedExtra = 0) {
  return is64 ? Elf64Builder::Build(sectionName, payload, claimedExtra)
              : Elf32Builder::Build(sectionName, payload, claimedExtra);
}

// The first pair must be FileVersion with the project's version.
TEST(VersionBlockTest, RunningExecutableCarriesTheProjectVersion) {
  const VersionBlock block = ReadVersionBlock(ExecutablePath());
  ASSERT_EQ(Status::Present, block.status);
  ASSERT_FALSE(block.strings.empty());
  EXPECT_EQ((std::pair<std::string, std::string>("FileVersion", KLD_PROJECT_VERSION)),
            block.strings.front());
}

TEST(VersionBlockTest, CopyWithDamagedMagicIsMalformed) {
  ScratchFolder folder;
  const std::string copy = test::CopyWithDamagedVersionBlock(folder, "damaged");
  // The helper returns an empty path when it finds no block to damage.
  ASSERT_FALSE(copy.empty()) << "the executable's version block was not found";
  const VersionBlock block = ReadVersionBlock(copy);
  EXPECT_EQ(Status::Malformed, block.status);
  EXPECT_TRUE(block.strings.empty());
}

TEST(VersionBlockTest, FilesWithoutABlockAreAbsent) {
  ScratchFolder folder;
  // The file is built once, so the cut cases truncate a valid ELF file. Half of it ends before the
  // header table, which sits at the end, and 20 bytes is shorter than an ELF header.
  const std::string elf = BuildElf(true, ".kldversion", BLOCK("KLDVERSION1\0\0"));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing file", folder / "nothing-here"},
      {"folder", folder.Path()},
      {"empty file", folder.Write("empty", "")},
      {"text file", folder.Write("text", "#!/bin/sh\necho KLDVERSION1\n")},
      {"ELF without the section", folder.Write("other", BuildElf(true, ".data", "KLDVERSION1"))},
      {"section name only a prefix", folder.Write("prefix", BuildElf(true, ".kld", "KLDVERSION1"))},
      {"ELF cut before its section headers", folder.Write("cut", elf.substr(0, elf.size() / 2))},
      {"ELF header only", folder.Write("header", elf.substr(0, 20))},
  };
  for (const auto& [what, path] : cases) {
    const VersionBlock block = ReadVersionBlock(path);
    EXPECT_EQ(Status::Absent, block.status) << what;
    EXPECT_TRUE(block.strings.empty()) << what;
  }
}

struct PayloadCase {
  const char* what;
  std::string payload;
  Status status;
  Strings strings;
};

// Failure output names the case instead of dumping its bytes.
void PrintTo(const PayloadCase& c, std::ostream* out) { *out << c.what; }

// The bool selects ELF64 or ELF32, so every payload is parsed in both classes.
class VersionBlockPayloadTest : public ::testing::TestWithParam<std::tuple<PayloadCase, bool>> {};

TEST_P(VersionBlockPayloadTest, ParsesThePayload) {
  const auto& [c, is64] = GetParam();
  ScratchFolder folder;
  const std::string path = folder.Write("exe", BuildElf(is64, ".kldversion", c.payload));
  const VersionBlock block = ReadVersionBlock(path);
  EXPECT_EQ(c.status, block.status);
  EXPECT_EQ(c.strings, block.strings);
}

const PayloadCase kPayloads[] = {
    {"one entry", BLOCK("KLDVERSION1\0FileVersion\0" "3.0.28.0\0\0"), Status::Present,
     {{"FileVersion", "3.0.28.0"}}},
    {"entries keep their order", BLOCK("KLDVERSION1\0B\0" "2\0A\0" "1\0\0"), Status::Present,
     {{"B", "2"}, {"A", "1"}}},
    {"empty value", BLOCK("KLDVERSION1\0Comments\0\0\0"), Status::Present, {{"Comments", ""}}},
    {"padding after the end", BLOCK("KLDVERSION1\0N\0V\0\0\0\0\0"), Status::Present, {{"N", "V"}}},
    {"no entries", BLOCK("KLDVERSION1\0\0"), Status::Present, {}},
    {"empty section", "", Status::Malformed, {}},
    {"shorter than the magic", BLOCK("KLDVER"), Status::Malformed, {}},
    {"other magic", BLOCK("KLDVERSION2\0FileVersion\0" "1.0\0\0"), Status::Malformed, {}},
    {"magic without its NUL", BLOCK("KLDVERSION1FileVersion\0" "1.0\0\0"), Status::Malformed, {}},
    {"magic alone", BLOCK("KLDVERSION1\0"), Status::Malformed, {}},
    {"name without NUL", BLOCK("KLDVERSION1\0FileVers"), Status::Malformed, {}},
    {"name without value", BLOCK("KLDVERSION1\0FileVersion\0"), Status::Malformed, {}},
    {"value without NUL", BLOCK("KLDVERSION1\0FileVersion\0" "1.0"), Status::Malformed, {}},
    {"no closing empty name", BLOCK("KLDVERSION1\0FileVersion\0" "1.0\0"), Status::Malformed, {}},
};

INSTANTIATE_TEST_SUITE_P(
    Payloads, VersionBlockPayloadTest,
    ::testing::Combine(::testing::ValuesIn(kPayloads), ::testing::Bool()),
    [](const auto& info) {
      // For example, "one entry" with the 64-bit flag becomes one_entry_elf64. Every character
      // that is not alphanumeric becomes an underscore, because test names allow only letters,
      // digits and underscores.
      std::string name = std::string(std::get<0>(info.param).what) +
                         (std::get<1>(info.param) ? "_elf64" : "_elf32");
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(VersionBlockTest, SectionReachingPastTheFileEndIsMalformed) {
  ScratchFolder folder;
  for (const bool is64 : {true, false}) {
    const std::string payload = BLOCK("KLDVERSION1\0FileVersion\0" "1.0\0\0");
    // The section claims 65536 bytes beyond its payload, so it reaches past the end of the file.
    const std::string path = folder.Write("exe", BuildElf(is64, ".kldversion", payload, 1 << 16));
    EXPECT_EQ(Status::Malformed, ReadVersionBlock(path).status) << (is64 ? "64" : "32");
  }
}

}  // namespace
}  // namespace kld::platform
