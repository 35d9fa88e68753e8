// A registry hive file (".reg" text), as the registry layer reads it, and
// the text it writes back.

#include "base/exceptions.h"
#include "fuzz_input.h"
#include "platform/posix/reg_file.h"

namespace {

using kld::platform::RegFile;

bool SameModel(const RegFile& a, const RegFile& b) {
  if (a.Keys().size() != b.Keys().size()) return false;
  for (size_t k = 0; k < a.Keys().size(); ++k) {
    const auto& x = a.Keys()[k];
    const auto& y = b.Keys()[k];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (size_t v = 0; v < x.values.size(); ++v) {
      const auto& p = x.values[v];
      const auto& q = y.values[v];
      if (p.name != q.name || p.type != q.type || p.data != q.data) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegFile file;
  try {
    file = RegFile::Parse(kld::fuzz::Text(data, size));
  } catch (const kld::ERegistryException&) {
    return 0;  // refused, naming the line
  }
  for (const auto& key : file.Keys()) file.SubKeyNames(key.path);
  // The hive is rewritten whenever a value changes: what was read must
  // survive being written and read again.
  const RegFile again = RegFile::Parse(file.Text());
  kld::fuzz::Require(SameModel(file, again), "Parse(Text()) gives the same keys and values");
  return 0;
}
