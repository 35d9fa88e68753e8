#pragma once
// Failures of network connections, raised by the socket and TLS layer and
// passed on unchanged by the HTTP client. The names are the ones the service
// writes into its logs and error marks.

#include "base/exceptions.h"

namespace kld {

// Name resolution failed, the connection was refused or reset, or a send
// failed or could not proceed within its time limit.
KLD_DECLARE_EXCEPTION(EIdSocketError, Exception);
// The peer closed the connection before the answer was complete.
KLD_DECLARE_EXCEPTION(EIdConnClosedGracefully, Exception);
// No data arrived within the read time limit.
KLD_DECLARE_EXCEPTION(EIdReadTimeout, Exception);
// The connection was not established within the connect time limit.
KLD_DECLARE_EXCEPTION(EIdConnectTimeout, Exception);
// The TLS handshake failed or the server's certificate was not accepted.
KLD_DECLARE_EXCEPTION(EIdTLSError, Exception);
// A stop was requested while the connection was made, waited or went on. Not
// a failure of the connection, the server or the request: the caller was
// told to give up, and derives it from none of the classes above.
KLD_DECLARE_EXCEPTION(EConnectionStopped, Exception);

// Raises EConnectionStopped with the text every stopped connection carries.
[[noreturn]] void RaiseConnectionStopped();

}  // namespace kld
