#pragma once
// Encoded configuration values made the way the configuration tool makes
// them: zlib-compressed text in base64.

#include <zlib.h>

#include <stdexcept>
#include <string>

#include "base/text_utils.h"

namespace kld::test {

inline std::string EncodeConfigValue(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), text.size(), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  compressed.resize(size);
  return Base64Encode(compressed);
}

}  // namespace kld::test
