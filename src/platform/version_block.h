#pragma once
// The version block of an executable: a dedicated section (".kldversion" in
// an ELF file) holding the magic text "KLDVERSION1", then name/value pairs,
// each NUL-terminated, ended by an empty name. The build writes it from the
// project version; readers read it from the file on disk.

#include <string>
#include <utility>
#include <vector>

namespace kld::platform {

struct VersionBlock {
  enum class Status {
    Absent,     // the file cannot be read, is no executable, or has no such section
    Malformed,  // the section is there but does not parse
    Present,
  };
  Status status = Status::Absent;
  std::vector<std::pair<std::string, std::string>> strings;  // in block order
};

VersionBlock ReadVersionBlock(const std::string& path);

}  // namespace kld::platform
