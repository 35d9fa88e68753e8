#include "platform/version_block.h"

#include <elf.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <optional>

namespace kld::platform {

namespace {

constexpr char kSectionName[] = ".kldversion";
// The magic text with its NUL: twelve bytes.
constexpr char kMagic[] = "KLDVERSION1";
constexpr size_t kMagicSize = sizeof kMagic;

// Sections larger than this are not version blocks; guards the allocation.
constexpr uint64_t kMaxBlockSize = 1 << 20;
// Longest section name we compare against, with room to spare.
constexpr size_t kMaxNameSize = 64;

// Reads exactly size bytes at offset; false when the file is shorter.
bool ReadAt(std::ifstream& in, uint64_t offset, void* buffer, size_t size) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

// Where the block's bytes lie in the file.
struct SectionPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
  bool hasBytes = true;  // false for a section that occupies no file space
};

// Walks the section headers of one ELF class (32 or 64 bit) and finds the
// section named kSectionName through the section-name string table.
template <typename Ehdr, typename Shdr>
class SectionFinder {
 public:
  explicit SectionFinder(std::ifstream& in) : FIn(in) {}

  std::optional<SectionPlace> Find() {
    if (!ReadAt(FIn, 0, &FHeader, sizeof FHeader)) return std::nullopt;
    if (FHeader.e_shoff == 0 || FHeader.e_shentsize < sizeof(Shdr)) return std::nullopt;
    Shdr first{};
    if (!ReadSection(0, first)) return std::nullopt;
    const uint64_t count = FHeader.e_shnum != 0 ? FHeader.e_shnum : first.sh_size;
    const uint64_t namesIndex =
        FHeader.e_shstrndx != SHN_XINDEX ? FHeader.e_shstrndx : first.sh_link;
    Shdr names{};
    if (namesIndex >= count || !ReadSection(namesIndex, names)) return std::nullopt;
    for (uint64_t i = 1; i < count; ++i) {
      Shdr section{};
      if (!ReadSection(i, section)) return std::nullopt;
      if (NameIs(names, section.sh_name))
        return SectionPlace{section.sh_offset, section.sh_size, section.sh_type != SHT_NOBITS};
    }
    return std::nullopt;
  }

 private:
  bool ReadSection(uint64_t index, Shdr& section) {
    return ReadAt(FIn, FHeader.e_shoff + index * FHeader.e_shentsize, &section, sizeof section);
  }

  bool NameIs(const Shdr& names, uint64_t nameOffset) {
    if (nameOffset >= names.sh_size) return false;
    char text[kMaxNameSize] = {};
    const uint64_t room = names.sh_size - nameOffset;
    const size_t want = room < sizeof text - 1 ? static_cast<size_t>(room) : sizeof text - 1;
    if (!ReadAt(FIn, names.sh_offset + nameOffset, text, want)) return false;
    return std::strcmp(text, kSectionName) == 0;
  }

  std::ifstream& FIn;
  Ehdr FHeader{};
};

// Finds the block's section; nullopt when the file is no ELF file of this
// host's byte order or has no such section.
std::optional<SectionPlace> FindVersionSection(std::ifstream& in) {
  unsigned char ident[EI_NIDENT] = {};
  if (!ReadAt(in, 0, ident, sizeof ident)) return std::nullopt;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  const unsigned char hostData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != hostData) return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64) return SectionFinder<Elf64_Ehdr, Elf64_Shdr>(in).Find();
  if (ident[EI_CLASS] == ELFCLASS32) return SectionFinder<Elf32_Ehdr, Elf32_Shdr>(in).Find();
  return std::nullopt;
}

// Takes the NUL-terminated text starting at pos; false when no NUL follows.
bool TakeText(const std::string& bytes, size_t& pos, std::string& text) {
  const size_t end = bytes.find('\0', pos);
  if (end == std::string::npos) return false;
  text.assign(bytes, pos, end - pos);
  pos = end + 1;
  return true;
}

// Parses magic, name/value pairs and the closing empty name. Bytes after the
// closing empty name (alignment padding) are ignored.
bool ParseBlock(const std::string& bytes, VersionBlock& block) {
  if (bytes.size() < kMagicSize || bytes.compare(0, kMagicSize, kMagic, kMagicSize) != 0)
    return false;
  size_t pos = kMagicSize;
  for (;;) {
    std::string name, value;
    if (!TakeText(bytes, pos, name)) return false;
    if (name.empty()) return true;
    if (!TakeText(bytes, pos, value)) return false;
    block.strings.emplace_back(std::move(name), std::move(value));
  }
}

}  // namespace

VersionBlock ReadVersionBlock(const std::string& path) {
  VersionBlock block;
  std::ifstream in(path, std::ios::binary);
  if (!in) return block;
  const std::optional<SectionPlace> place = FindVersionSection(in);
  if (!place) return block;
  block.status = VersionBlock::Status::Malformed;
  if (!place->hasBytes || place->size > kMaxBlockSize) return block;
  std::string bytes(static_cast<size_t>(place->size), '\0');
  if (!ReadAt(in, place->offset, bytes.data(), bytes.size())) return block;
  if (!ParseBlock(bytes, block)) {
    block.strings.clear();
    return block;
  }
  block.status = VersionBlock::Status::Present;
  return block;
}

}  // namespace kld::platform
