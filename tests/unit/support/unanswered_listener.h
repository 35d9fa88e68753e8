#pragma once
// A port on 127.0.0.1 where a connection attempt gets no answer at all: a
// listener that never accepts, its queue of pending connections filled when
// it is made. The system drops the handshake of every further attempt, so a
// client's wait for the connection lasts until its own time limit, as with a
// host that drops packets.

#include <vector>

#include "support/test_socket.h"

namespace kld::test {
inline namespace support {

class UnansweredListener {
 public:
  // Raises std::runtime_error when the port cannot be made unanswering (a
  // system that refuses connections to a full queue instead of dropping
  // them: see FullAcceptQueueDropsRequests).
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  int Port() const { return FPort; }

 private:
  void FillQueue();
  void Release();

  TestSocket FListen = NoSocket;
  int FPort = 0;
  std::vector<TestSocket> FQueued;  // the connections that fill the queue
};

}  // namespace support
}  // namespace kld::test
