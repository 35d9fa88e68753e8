#pragma once
// Decoding of the encoded values of the configuration file: base64 text of
// zlib-compressed data.

#include <string>

namespace kld {

// Base64 with the standard alphabet; every other character ("=" fill, line
// breaks, blanks) is skipped. A final group of two or three characters gives
// one or two bytes; a lone final character gives nothing.
std::string Base64DecodeLenient(const std::string& text);

// Inflates a complete zlib stream (RFC 1950 header and deflate data), growing
// the output in steps of the input size rounded up to a multiple of 256.
// Raises EDecompressionError with zlib's message when the data is corrupt,
// truncated or empty. Bytes after the end of the stream are ignored.
std::string InflateZlib(const std::string& bytes);

// Base64-decodes and inflates the text. Never raises: on failure the result
// is "ERR:" + class name + ":" + message.
std::string DecodeValue(const std::string& text);

}  // namespace kld
