// The encoded values of the configuration file (base64 of zlib data) and the
// comma text of the decoded credentials.

#include <zlib.h>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "config/decode_value.h"
#include "fuzz_input.h"

namespace {

using kld::fuzz::Require;

// What the tool of the README does: zlib-compress, then base64.
std::string Encode(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(text.data()), text.size(), Z_BEST_COMPRESSION);
  packed.resize(size);
  return kld::Base64Encode(packed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = kld::fuzz::Text(data, size);

  // Hostile text: decoding never raises, whatever it holds.
  kld::DecodeValue(input);
  try {
    kld::InflateZlib(input);  // the same bytes straight into the inflater
  } catch (const kld::EDecompressionError&) {
  }

  // Any text that was encoded decodes back to itself, line breaks and all.
  std::string encoded = Encode(input);
  if (!input.empty() && input[0] % 2) encoded.insert(encoded.size() / 2, "\r\n ");
  Require(kld::DecodeValue(encoded) == input, "DecodeValue(encoded text) gives the text");

  // Comma text: reading what was written gives the same items.
  const std::vector<std::string> items = kld::FromCommaText(input);
  Require(kld::FromCommaText(kld::ToCommaText(items)) == items,
          "FromCommaText(ToCommaText(items)) gives the items");
  return 0;
}
