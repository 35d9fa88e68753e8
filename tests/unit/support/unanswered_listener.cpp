#include "support/unanswered_listener.h"

#include <stdexcept>

namespace kld::test {
inline namespace support {

namespace {

constexpr int kMostQueued = 16;
// A connection to the loopback that the queue still takes completes at once;
// one that has not within this time has been dropped.
constexpr int kAnswerWaitMs = 200;

}  // namespace

UnansweredListener::UnansweredListener() {
  FListen = ListenOnLoopback(FPort, 0);
  try {
    FillQueue();
  } catch (...) {
    Release();
    throw;
  }
}

void UnansweredListener::FillQueue() {
  for (int i = 0; i < kMostQueued; ++i) {
    const TestSocket socket = StartConnectionToLoopback(FPort);
    if (socket == NoSocket) throw std::runtime_error("no connection to the unanswered listener");
    const ConnectionState state = WaitForConnection(socket, kAnswerWaitMs);
    if (state != ConnectionState::Made) {
      CloseSocket(socket);
      if (state == ConnectionState::Pending) return;  // dropped: the queue is full
      throw std::runtime_error("a connection to the full queue was refused, not dropped");
    }
    FQueued.push_back(socket);
  }
  throw std::runtime_error("the queue of the unanswered listener does not fill up");
}

UnansweredListener::~UnansweredListener() { Release(); }

void UnansweredListener::Release() {
  for (const TestSocket socket : FQueued) CloseSocket(socket);
  FQueued.clear();
  CloseSocket(FListen);
  FListen = NoSocket;
}

}  // namespace support
}  // namespace kld::test
