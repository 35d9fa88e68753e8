#pragma once
// The causes the installation check names when the core service cannot be
// called: each failure of the connection, the proxy, TLS, HTTP or SOAP
// turned into a sentence an administrator can act on, with the original
// class and message after it, and the exit status it stands for.

#include <exception>
#include <string>

namespace kld {

// Exit statuses of the installation check (the BSD sysexits values).
inline constexpr int kCheckPassed = 0;
inline constexpr int kCheckServerUnavailable = 69;  // EX_UNAVAILABLE
inline constexpr int kCheckConfigUnusable = 78;     // EX_CONFIG

// The way the check's call took.
struct TCoreRoute {
  std::string targetURL;   // the core service's URL
  std::string proxyHost;   // "" without a proxy
  int proxyPort = 0;
  bool proxyUseAuth = false;

  bool ViaProxy() const { return !proxyHost.empty(); }
};

struct TCheckFailure {
  int exitStatus;     // kCheckServerUnavailable or kCheckConfigUnusable
  std::string cause;  // "<what happened and what to check> (<class>: <message>)"
};

// Explains a failure of a call to the core service along route. Failures of
// the connection, time-outs, TLS, error statuses and answers that are not
// the core service's are the server's side (kCheckServerUnavailable); a
// server URL that is not http(s) and an unusable "tlscafile" are the
// configuration's (kCheckConfigUnusable).
TCheckFailure ExplainCoreServiceFailure(const std::exception& error, const TCoreRoute& route);

}  // namespace kld
