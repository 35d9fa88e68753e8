// The causes the installation check gives for failed core service calls:
// for every kind of failure, along a direct route and through a proxy, the
// sentence names what refused and which settings to look at, keeps the
// original class and message, and carries the exit status.

#include "service/check_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "coresvc/soap_fault.h"
#include "platform/net_errors.h"
#include "transport/http_client.h"
#include "transport/url_parts.h"

namespace kld {
namespace {

// Fields in order: the core service URL, the proxy host, the proxy port, and whether the proxy
// credentials are used; an empty host with port 0 is a direct route.
const TCoreRoute kDirect{"http://srv.example:8080/app/svc.php/core", "", 0, false};
const TCoreRoute kDirectTls{"https://srv.example/svc.php/core", "", 0, false};
const TCoreRoute kProxied{"http://srv.example:8080/app/svc.php/core", "gate", 3128, true};
const TCoreRoute kProxiedNoAuth{"http://srv.example:8080/app/svc.php/core", "gate", 3128, false};
// kTunnelled pairs an https URL with a proxy; the cases below tell a refusal of the tunnel itself
// apart from a 401 answered inside it.
const TCoreRoute kTunnelled{"https://srv.example/svc.php/core", "gate", 3128, true};

// Builds a status exception with an HTTP/1.1 status line and an empty third argument; headers such
// as Server let the cause name who answered.
EIdHTTPProtocolException Status(int code, const std::string& line, THeaderList headers = {}) {
  return EIdHTTPProtocolException(code, "HTTP/1.1 " + std::to_string(code) + " " + line, "", std::move(headers));
}

struct Case {
  std::string name;
  std::function<std::unique_ptr<std::exception>()> error;
  TCoreRoute route;
  int exitStatus;
  std::vector<std::string> phrases;  // each must appear in the cause
};

// Each case builds a fresh exception when run, through a factory that captures the constructor
// arguments by value, so a const table can hold exceptions of different types.
template <class E, class... Args>
std::function<std::unique_ptr<std::exception>()> Make(Args... args) {
  return [=] { return std::make_unique<E>(args...); };
}

// Copies the prepared exception into each new one, so the results of TunnelRefused keep what that
// factory set.
std::function<std::unique_ptr<std::exception>()> MakeStatus(EIdHTTPProtocolException error) {
  return [=] { return std::make_unique<EIdHTTPProtocolException>(error); };
}

// The Server header of a proxy, which the 401 through a proxy case expects to be quoted as the one
// that answered.
const THeaderList kTinyproxy = {{"Server", "tinyproxy/1.11.1"}};

// The exit status is 78 only where the configuration itself cannot work, namely an unreadable CA
// file or a non-http URL, and 69 for every failure of the server or the route. Each phrase is
// checked as a substring, so it pins part of the sentence and not all of it. A 401 through a proxy
// without a tunnel names both the server and the proxy, since either may have answered.
const Case kCases[] = {
    {"refused", Make<EIdSocketError>("Socket Error # 111 Connection refused"), kDirect, 69,
     {"the server srv.example:8080 refused the connection", "the host and port in serverurl"}},
    {"proxy refused", Make<EIdSocketError>("Socket Error # 111 Connection refused"), kProxied, 69,
     {"the proxy gate:3128 refused the connection", "proxyserver and proxyport"}},
    {"name not found", Make<EIdSocketError>("Host not found: srv.example (Name or service not known)"), kDirect,
     69, {"the name of the server srv.example:8080 was not found", "serverurl", "DNS"}},
    {"other socket error", Make<EIdSocketError>("The answer is larger than 67108864 bytes"), kDirect, 69,
     {"the exchange with the server srv.example:8080 failed"}},
    {"connect time-out", Make<EIdConnectTimeout>("Connect timed out (10.0.0.1)."), kProxied, 69,
     {"the proxy gate:3128 did not accept a connection in time (time-out)", "firewall"}},
    {"read time-out", Make<EIdReadTimeout>("Read timed out."), kDirect, 69,
     {"the server srv.example:8080 accepted the connection but did not answer in time (time-out)"}},
    {"closed", Make<EIdConnClosedGracefully>("Connection Closed Gracefully."), kDirect, 69,
     {"closed the connection without an answer"}},
    {"untrusted certificate",
     Make<EIdTLSError>("TLS certificate verification failed: self-signed certificate (srv.example)"), kDirectTls,
     69, {"the server's certificate is not trusted: self-signed certificate (srv.example)", "tlscafile",
          "tlsverify F"}},
    {"handshake", Make<EIdTLSError>("TLS handshake failed: the server closed the connection"), kDirectTls, 69,
     {"the TLS handshake with srv.example:443 failed", "HTTPS port"}},
    {"unreadable CA file", Make<EIdTLSError>("Cannot load the trusted certificates of /etc/ca.pem: no such file"),
     kDirectTls, 78, {"the file named by tlscafile cannot be used"}},
    {"401 direct", MakeStatus(Status(401, "Unauthorized")), kDirect, 69,
     {"the server refused the account", "user name and password of the credentials setting"}},
    {"401 through a proxy", MakeStatus(Status(401, "Unauthorized", kTinyproxy)), kProxied, 69,
     {"(answered by tinyproxy/1.11.1)", "the server refused the user name and password",
      "the proxy refused proxyuser and proxypass"}},
    {"401 inside a tunnel", MakeStatus(Status(401, "Unauthorized")), kTunnelled, 69,
     {"the server refused the account"}},
    {"401 for the tunnel",
     MakeStatus(EIdHTTPProtocolException::TunnelRefused(401, "HTTP/1.0 401 Unauthorized", "", kTinyproxy)),
     kTunnelled, 69, {"the proxy gate:3128 refused the proxy credentials", "proxyuser and proxypass"}},
    {"407 without credentials", MakeStatus(Status(407, "Proxy Authentication Required")), kProxiedNoAuth, 69,
     {"the proxy gate:3128 wants credentials", "proxyuseauth to T"}},
    {"407 with credentials", MakeStatus(Status(407, "Proxy Authentication Required")), kProxied, 69,
     {"the proxy gate:3128 wants credentials", "it refused proxyuser and proxypass"}},
    {"tunnel forbidden",
     MakeStatus(EIdHTTPProtocolException::TunnelRefused(403, "HTTP/1.0 403 Access violation", "", {})),
     kTunnelled, 69, {"the proxy gate:3128 refused a tunnel to srv.example:443", "CONNECT"}},
    {"404", MakeStatus(Status(404, "Not Found")), kDirect, 69,
     {"there is no core service at http://srv.example:8080/app/svc.php/core", "serverurl"}},
    {"500", MakeStatus(Status(500, "Internal Server Error", {{"Server", "Apache"}})), kDirect, 69,
     {"the server answered with an error status (answered by Apache)"}},
    {"500 through a proxy", MakeStatus(Status(500, "Unable to connect")), kProxied, 69,
     {"the proxy or the server answered with an error status"}},
    {"not http", Make<EIdUnknownProtocol>("Unknown protocol: ftp"), kDirect, 78,
     {"serverurl is not an http or https URL"}},
    {"not SOAP", Make<ESoapMessageError>("The server's answer is not XML: no document element"), kDirect, 69,
     {"the answer from http://srv.example:8080/app/svc.php/core is not the core service's", "serverurl"}},
    {"fault", Make<ESoapServerFault>(TSoapFault{"SOAP-ENV:Server", "db down", "", "", ""}), kDirect, 69,
     {"the core service answered with a SOAP fault"}},
    {"fault of a known class", Make<EAudioUploadError>("quota exceeded"), kDirect, 69,
     {"the core service answered with an error"}},
};

TEST(CheckFailureTest, NamesTheCauseTheSettingsAndTheExitStatus) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The error reaches ExplainCoreServiceFailure with the static type std::exception, so the
    // explanation must tell the kinds apart by their dynamic type.
    const std::unique_ptr<std::exception> error = c.error();
    const TCheckFailure failure = ExplainCoreServiceFailure(*error, c.route);
    EXPECT_EQ(failure.exitStatus, c.exitStatus);
    for (const std::string& phrase : c.phrases) EXPECT_NE(failure.cause.find(phrase), std::string::npos) << failure.cause;
    // Every exception in the table must derive from Exception, otherwise the case fails here
    // before its ending is read.
    const auto* own = dynamic_cast<const Exception*>(error.get());
    ASSERT_NE(own, nullptr);
    // Every cause must end with the original class name and message in parentheses, in the form "
    // (<ClassName>: <Message>)".
    const std::string original = std::string(" (") + own->ClassName() + ": " + own->Message() + ")";
    // Checked first, because otherwise the size difference would wrap around and substr would
    // throw std::out_of_range instead of failing the case.
    ASSERT_GE(failure.cause.size(), original.size());
    EXPECT_EQ(failure.cause.substr(failure.cause.size() - original.size()), original);
  }
}

TEST(CheckFailureTest, AServerUrlThatCannotBeReadIsNamedAsItIs) {
  const TCheckFailure failure =
      ExplainCoreServiceFailure(EIdSocketError("Socket Error # 111 Connection refused"), {"not a url", "", 0, false});
  // rfind with position 0 is a starts-with test: a URL that cannot be split is quoted whole where
  // host:port would go, at the very start of the cause.
  EXPECT_EQ(failure.cause.rfind("the server not a url refused the connection", 0), 0u) << failure.cause;
}

}  // namespace
}  // namespace kld
