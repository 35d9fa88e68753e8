// The parts of the TCP connections that are the same on every platform: the
// lookup that a stop cuts short, and sending and receiving with a time limit
// on every wait, built on the single attempts and waits of each platform.

#include "platform/socket.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kld::platform {

namespace {

// One lookup on a helper thread, shared with the thread that waits for it,
// so either may go first.
struct PendingLookup {
  std::mutex lock;
  std::condition_variable_any done;
  bool finished = false;
  std::vector<SocketAddress> addresses;
  std::exception_ptr failure;

  void Run(const std::string& host, int port) {
    std::vector<SocketAddress> found;
    std::exception_ptr error;
    try {
      found = ResolveHost(host, port);
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard guard(lock);
      addresses = std::move(found);
      failure = error;
      finished = true;
    }
    done.notify_all();
  }
};

}  // namespace

std::optional<std::vector<SocketAddress>> ResolveHost(const std::string& host, int port,
                                                      std::stop_token stop) {
  if (stop.stop_requested()) return std::nullopt;
  if (IsNumericHost(host)) return ResolveHost(host, port);
  auto lookup = std::make_shared<PendingLookup>();
  try {
    std::thread([lookup, host, port] { lookup->Run(host, port); }).detach();
  } catch (const std::system_error&) {
    return ResolveHost(host, port);  // no helper thread: the lookup cannot be cut short
  }
  std::unique_lock guard(lookup->lock);
  if (!lookup->done.wait(guard, stop, [&lookup] { return lookup->finished; })) return std::nullopt;
  if (lookup->failure) std::rethrow_exception(lookup->failure);
  return std::move(lookup->addresses);
}

void Socket::CheckStop() const {
  if (FStop.stop_requested()) RaiseConnectionStopped();
}

void Socket::SendAll(const void* data, size_t size, int timeoutMs) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const long n = TrySend(next, size);
    if (n < 0) {
      if (!WaitWritable(timeoutMs)) throw EIdSocketError("Write timed out.");
      continue;
    }
    next += n;
    size -= static_cast<size_t>(n);
  }
}

size_t Socket::Receive(void* buffer, size_t size, int timeoutMs) {
  for (;;) {
    const long n = TryReceive(buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (!WaitReadable(timeoutMs)) throw EIdReadTimeout("Read timed out.");
  }
}

}  // namespace kld::platform
