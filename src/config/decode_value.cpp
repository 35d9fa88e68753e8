/*
 * Turns the configuration's encoded text into its plain value in two stages: a lenient base64
 * decode that skips foreign characters, then a zlib inflate through an Inflater that grows the
 * output buffer until the stream ends. DecodeValue chains the two and turns any raised exception
 * into an "ERR:" text, so its callers get a string on every path.
 */
#include "config/decode_value.h"

#include <zlib.h>

#include <algorithm>

#include "base/exceptions.h"
#include "platform/class_name.h"

namespace kld {

namespace {

// Maps one character of the standard alphabet to its 6-bit value; -1 tells the caller to skip the
// character.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void FailInflate(int code, const z_stream& stream) {
  std::string message = zError(code);
  if (stream.msg != nullptr && message != stream.msg) message += std::string(" (") + stream.msg + ")";
  throw EDecompressionError(message);
}

// An inflate stream that is ended on every path.
class Inflater {
 public:
  explicit Inflater(const std::string& input) {
    FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    FStream.avail_in = static_cast<uInt>(input.size());
    const int code = inflateInit(&FStream);
    if (code != Z_OK) FailInflate(code, FStream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&FStream); }

  // Inflates into output[produced...]; true at the end of the stream.
  bool Step(std::string& output) {
    // The produced count comes from total_out rather than from a kept pointer, because the caller
    // resizes output between steps and its data may move.
    const size_t produced = FStream.total_out;
    FStream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
    FStream.avail_out = static_cast<uInt>(output.size() - produced);
    const int code = inflate(&FStream, Z_NO_FLUSH);
    if (code == Z_STREAM_END) return true;
    // Z_BUF_ERROR only means no progress was possible; it is judged below by whether output room
    // was left.
    if (code != Z_OK && code != Z_BUF_ERROR) FailInflate(code, FStream);
    // Room left in the output but no end: the input ran out.
    if (FStream.avail_out != 0) FailInflate(Z_BUF_ERROR, FStream);
    return false;
  }

  size_t Produced() const { return FStream.total_out; }

 private:
  z_stream FStream{};
};

}  // namespace

std::string Base64DecodeLenient(const std::string& text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int digit = Base64Digit(c);
    if (digit < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    if (++count == 4) {
      bytes += static_cast<char>((bits >> 16) & 0xFF);
      bytes += static_cast<char>((bits >> 8) & 0xFF);
      bytes += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // Example: the tail "QQ" leaves count 2 and bits 16 * 64 + 16 = 1040; 1040 >> (12 - 8) = 65, the
  // byte 'A'.
  if (count >= 2) bytes += static_cast<char>((bits >> (6 * count - 8)) & 0xFF);
  if (count == 3) bytes += static_cast<char>((bits >> 2) & 0xFF);
  return bytes;
}

std::string InflateZlib(const std::string& bytes) {
  // The step is never zero, so an empty input fails instead of looping.
  const size_t step = std::max<size_t>(256, (bytes.size() + 255) / 256 * 256);
  Inflater inflater(bytes);
  // Each Step that ends without the stream's end adds another step of room; for 1000 input bytes
  // the step is 1024.
  std::string output(step, '\0');
  while (!inflater.Step(output)) output.resize(output.size() + step);
  output.resize(inflater.Produced());
  return output;
}

std::string DecodeValue(const std::string& text) {
  try {
    return InflateZlib(Base64DecodeLenient(text));
  } catch (const std::exception& e) {
    return "ERR:" + ClassNameOf(e) + ":" + e.what();
  }
}

}  // namespace kld
