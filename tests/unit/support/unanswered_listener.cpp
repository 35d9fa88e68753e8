#include "support/unanswered_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace kld::test {
inline namespace support {

namespace {

constexpr int kMostQueued = 16;
// A connection to the loopback that the queue still takes completes at once;
// one that has not within this time has been dropped.
constexpr int kAnswerWaitMs = 200;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Starts a connection to port; true with fd set when it completed in time.
bool ConnectsInTime(int port, int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for the unanswered listener");
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) {
    close(fd);
    throw std::runtime_error("connection to the unanswered listener failed");
  }
  pollfd entry{fd, POLLOUT, 0};
  return poll(&entry, 1, kAnswerWaitMs) > 0;
}

}  // namespace

UnansweredListener::UnansweredListener() {
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(FListen, 0) != 0 || getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (FListen >= 0) close(FListen);
    throw std::runtime_error("the unanswered listener cannot listen");
  }
  FPort = ntohs(address.sin_port);
  try {
    FillQueue();
  } catch (...) {
    Release();
    throw;
  }
}

void UnansweredListener::FillQueue() {
  for (int i = 0; i < kMostQueued; ++i) {
    int fd = -1;
    if (!ConnectsInTime(FPort, fd)) {
      close(fd);  // dropped: the queue is full
      return;
    }
    FQueued.push_back(fd);
  }
  throw std::runtime_error("the queue of the unanswered listener does not fill up");
}

UnansweredListener::~UnansweredListener() { Release(); }

void UnansweredListener::Release() {
  for (const int fd : FQueued) close(fd);
  FQueued.clear();
  if (FListen >= 0) close(FListen);
  FListen = -1;
}

}  // namespace support
}  // namespace kld::test
