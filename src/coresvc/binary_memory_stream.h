#pragma once
// The in-memory binary stream that calls take as binary parameters: the bytes
// written into it, in order.

#include <cstddef>
#include <string>

namespace kld {

class TROBinaryMemoryStream {
 public:
  TROBinaryMemoryStream() = default;
  explicit TROBinaryMemoryStream(std::string bytes) : FBytes(std::move(bytes)) {}

  // Appends size bytes.
  void Write(const void* data, size_t size) { FBytes.append(static_cast<const char*>(data), size); }
  size_t Size() const { return FBytes.size(); }
  // Every byte of the stream.
  const std::string& DataString() const { return FBytes; }

 private:
  std::string FBytes;
};

}  // namespace kld
