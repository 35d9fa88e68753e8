/*
 * Every method loops the same way: try the socket, and when it gives a negative result check the
 * stop token, take the next slice of the deadline and wait on the socket for at most that slice.
 * Open is the only way to get a connection; it tries the resolved addresses in rounds that share
 * one deadline of waitLimitMs.
 */
#include "reporting/sliced_connection.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace kld {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline, at most slice; 0 when it has passed.
int SliceUntil(SteadyClock::time_point deadline, int slice) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  // Clamping at 0 turns a passed deadline into the 0 that callers read as a time-out. Example: 600
  // ms left with slice 250 gives 250; 5 ms overdue gives 0.
  return static_cast<int>(std::clamp<int64_t>(left, 0, slice));
}

SteadyClock::time_point DeadlineAfter(int milliseconds) {
  return SteadyClock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

TSlicedConnection TSlicedConnection::Open(const std::string& host, int port,
                                          const TExchangeLimits& limits, std::stop_token stop) {
  const std::optional<std::vector<platform::SocketAddress>> resolved =
      platform::ResolveHost(host, port, stop);
  // An empty optional from ResolveHost is taken as a stop.
  if (!resolved) RaiseConnectionStopped();
  const std::vector<platform::SocketAddress>& addresses = *resolved;
  const auto deadline = DeadlineAfter(limits.waitLimitMs);
  for (;;) {
    bool timedOut = false;
    std::optional<EIdSocketError> refused;
    for (const platform::SocketAddress& address : addresses) {
      if (stop.stop_requested()) RaiseConnectionStopped();
      // Each attempt gets connectSliceMs or the time left, whichever is less.
      const int slice = SliceUntil(deadline, limits.connectSliceMs);
      if (slice == 0) throw EIdConnectTimeout("Connect timed out (" + host + ").");
      try {
        return TSlicedConnection(platform::Socket::Connect(address, slice, stop), limits, stop);
      } catch (const EIdConnectTimeout&) {
        timedOut = true;
      } catch (const EIdSocketError& e) {
        refused = e;
      }
    }
    // Addresses that refused stay refused; only attempts that ran out are
    // worth another round.
    if (!timedOut) throw *refused;
  }
}

void TSlicedConnection::CheckStop() const {
  if (FStop.stop_requested()) RaiseConnectionStopped();
}

void TSlicedConnection::SendAll(const std::string& bytes) {
  const char* next = bytes.data();
  size_t size = bytes.size();
  auto deadline = DeadlineAfter(FLimits.waitLimitMs);
  while (size > 0) {
    const long sent = FSocket.TrySend(next, size);
    if (sent >= 0) {
      next += sent;
      size -= static_cast<size_t>(sent);
      // The deadline restarts after each send that returns, so waitLimitMs bounds a stall, not the
      // whole transfer.
      deadline = DeadlineAfter(FLimits.waitLimitMs);
      continue;
    }
    CheckStop();
    const int slice = SliceUntil(deadline, FLimits.sliceMs);
    if (slice == 0) throw EIdSocketError("Write timed out.");
    // A slice that runs out only sends the loop back to the stop and the
    // deadline.
    (void)FSocket.WaitWritable(slice);
  }
}

size_t TSlicedConnection::Receive(void* buffer, size_t size, int timeoutMs) {
  // Unlike SendAll, the deadline is set once per call, since a call ends at the first bytes or the
  // close.
  const auto deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    const long received = FSocket.TryReceive(buffer, size);
    if (received >= 0) return static_cast<size_t>(received);
    CheckStop();
    const int slice = SliceUntil(deadline, FLimits.sliceMs);
    if (slice == 0) throw EIdReadTimeout("Read timed out.");
    (void)FSocket.WaitReadable(slice);
  }
}

}  // namespace kld
