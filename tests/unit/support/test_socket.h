#pragma once
// Plain TCP sockets on 127.0.0.1 for the test peers, the same on every
// platform: support/posix/ and support/win32/ implement them. A socket is a
// number; NoSocket stands for none. Used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

// The inline namespace keeps these helpers apart from other test helpers of
// the same name in other headers (their symbols get a name of their own).
namespace kld::test {
inline namespace support {

using TestSocket = intptr_t;
constexpr TestSocket NoSocket = -1;

// A socket listening on 127.0.0.1 at a port the system chose (returned in
// port). Raises std::runtime_error when it cannot listen.
TestSocket ListenOnLoopback(int& port, int backlog = 8);
// The next connection of a listening socket; NoSocket on failure.
TestSocket AcceptConnection(TestSocket listener);
// A connection to 127.0.0.1:port, made blocking; NoSocket on failure.
TestSocket ConnectToLoopback(int port);
// Starts a connection to 127.0.0.1:port without waiting for it; NoSocket
// when it cannot be started.
TestSocket StartConnectionToLoopback(int port);
// How a started connection stands after waiting up to timeoutMs for it.
enum class ConnectionState { Made, Failed, Pending };
ConnectionState WaitForConnection(TestSocket socket, int timeoutMs);
// Waits up to timeoutMs until one of the sockets can be read (data, the end
// of the stream or a failure); its index, or -1 when the time ran out.
int WaitForReadable(const std::vector<TestSocket>& sockets, int timeoutMs);
// One receive or send: the bytes moved, 0 at the end of the stream, a
// negative number on failure. Sending never raises a signal.
long ReceiveSome(TestSocket socket, char* buffer, size_t size);
long SendSome(TestSocket socket, const char* data, size_t size);
void CloseSocket(TestSocket socket);
// Makes the socket's close reset the connection, so that the peer sees a
// reset, not an orderly end.
void ResetOnClose(TestSocket socket);
// ResetOnClose, then CloseSocket.
void ResetAndClose(TestSocket socket);

// Whether the system drops the connection requests that find a listener's
// accept queue full, so that connecting can only end by the time limit
// (Linux). Windows refuses them instead.
bool FullAcceptQueueDropsRequests();

}  // namespace support
}  // namespace kld::test
