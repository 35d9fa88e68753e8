#pragma once
// Assembles one HTTP answer from the bytes as they arrive and tells when it
// is whole: the status line and header lines up to the empty line, then the
// body: none for 1xx, 204 and 304 (a 1xx answer is skipped and the next one
// read), in chunked coding, Content-Length bytes, or everything until the
// server closes. Memory is bounded as in the transport's reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "transport/http_response_reader.h"

namespace kld {

class THttpAnswer {
 public:
  // Takes bytes that arrived; true once the answer is whole. Raises
  // EIdSocketError for an answer beyond the size limits or a malformed
  // chunk size.
  bool Add(const char* data, size_t size);
  // The server closed the connection: true when what arrived is a whole
  // answer (a body that ends with the connection, or a counted body cut
  // short); false when the head, or a chunked body before its last chunk,
  // is incomplete.
  bool Closed();
  bool Complete() const { return FStage == Stage::Done; }

  // Valid once the head has arrived.
  const THttpResponseHead& Head() const { return FHead; }
  const std::string& Body() const { return FBody; }

 private:
  enum class Stage { Head, Counted, Chunked, UntilClose, Done };
  enum class ChunkStage { SizeLine, Data, DataEnd, Trailer };

  void Advance();
  bool ParseHead();
  void StartBody();
  bool AdvanceCounted();
  bool AdvanceChunked();
  bool StepChunk();
  void TakeBody(size_t limit);
  std::optional<std::string> NextLine(size_t lineLimit);

  std::string FBuffer;
  size_t FPos = 0;
  Stage FStage = Stage::Head;
  ChunkStage FChunkStage = ChunkStage::SizeLine;
  bool FLastChunkSeen = false;
  int64_t FRemaining = 0;
  THttpResponseHead FHead;
  std::string FBody;
};

}  // namespace kld
