/*
 * Turns a failed core service call into a TCheckFailure by testing the exception's class in a
 * fixed order and, for some classes, searching its message text, status code or headers. The route
 * supplies what each sentence names: the proxy as the first hop when one is set, otherwise the
 * server's host and port. Every cause ends with the exception's class name and message in
 * parentheses. Every result is kCheckServerUnavailable except an unloadable tlscafile and an
 * unknown protocol, which are kCheckConfigUnusable.
 */
#include "service/check_failure.h"

#include "base/text_utils.h"
#include "coresvc/soap_fault.h"
#include "platform/class_name.h"
#include "platform/net_errors.h"
#include "transport/http_client.h"
#include "transport/url_parts.h"

namespace kld {

namespace {

// Case-insensitive substring test: both sides are lowered, so "host NOT found" matches "Host not
// found".
bool Contains(const std::string& text, const std::string& part) {
  return LowerCaseAscii(text).find(LowerCaseAscii(part)) != std::string::npos;
}

// "host:port" of the server the route leads to, or its URL when that cannot
// be read.
std::string ServerAuthority(const TCoreRoute& route) {
  // When ParseUrl raises on a URL it cannot read, the raw URL is shown instead, so the sentence
  // still names the server.
  try {
    return ParseUrl(route.targetURL).Authority();
  } catch (const Exception&) {
    return route.targetURL;
  }
}

// For host "px" and port 8080 this gives "px:8080".
std::string ProxyAuthority(const TCoreRoute& route) {
  return route.proxyHost + ":" + std::to_string(route.proxyPort);
}

// Who the connection is made to: the proxy when there is one.
std::string FirstHop(const TCoreRoute& route) {
  return route.ViaProxy() ? "the proxy " + ProxyAuthority(route) : "the server " + ServerAuthority(route);
}

std::string SettingsOfFirstHop(const TCoreRoute& route) {
  return route.ViaProxy() ? "proxyserver and proxyport" : "the host and port in serverurl";
}

std::string ConnectionCause(const EIdSocketError& error, const TCoreRoute& route) {
  const std::string hop = FirstHop(route);
  // Messages are tested in this order; a message matching neither gets the generic sentence naming
  // the hop.
  if (Contains(error.Message(), "Host not found"))
    return "the name of " + hop + " was not found: check " + SettingsOfFirstHop(route) +
           " and this machine's name resolution (DNS)";
  if (Contains(error.Message(), "refused"))
    return hop + " refused the connection: nothing listens there. Is it running, and are " +
           SettingsOfFirstHop(route) + " right?";
  return "the exchange with " + hop + " failed";
}

std::string TlsCause(const EIdTLSError& error, const TCoreRoute& route) {
  const std::string message = error.Message();
  const std::string marker = "verification failed: ";
  // For the message "SSL: verification failed: unable to get local issuer certificate", the text
  // after the marker, "unable to get local issuer certificate", becomes the reason. Without the
  // marker, the cause asks whether the port speaks HTTPS.
  const size_t reason = message.find(marker);
  if (reason != std::string::npos)
    return "the server's certificate is not trusted: " + message.substr(reason + marker.size()) +
           ". Name the certificate of its issuer (a PEM file) in the setting tlscafile, or switch "
           "verification off with tlsverify F";
  return "the TLS handshake with " + ServerAuthority(route) + " failed: is serverurl's port an HTTPS port?";
}

// " (answered by <Server header>)" when the answer names its software.
std::string AnsweredBy(const EIdHTTPProtocolException& error) {
  // Names are compared with SameText, so "server" matches too; the first such header wins, and
  // none gives an empty suffix.
  for (const auto& [name, value] : error.Headers()) {
    if (SameText(name, "Server")) return " (answered by " + value + ")";
  }
  return "";
}

std::string UnauthorizedCause(const EIdHTTPProtocolException& error, const TCoreRoute& route) {
  // A refused tunnel can only come from the proxy. Over plain HTTP through a proxy a 401 may come
  // from either side, so both settings are named; otherwise the 401 is the server's.
  if (error.IsTunnelRefusal())
    return "the proxy " + ProxyAuthority(route) + " refused the proxy credentials" + AnsweredBy(error) +
           ": check proxyuser and proxypass";
  if (route.ViaProxy() && !IsHttpsUrl(route.targetURL))
    return "the account was refused with " + error.Message() + AnsweredBy(error) +
           ": either the server refused the user name and password of the credentials setting, or "
           "the proxy refused proxyuser and proxypass (some proxies answer 401 instead of 407)";
  return "the server refused the account" + AnsweredBy(error) +
         ": check the user name and password of the credentials setting";
}

std::string StatusCause(const EIdHTTPProtocolException& error, const TCoreRoute& route) {
  // The checks run 401, 407, tunnel refusal, 404, so a 401 or 407 tunnel refusal gets the
  // credential sentence rather than the tunnel one.
  const int code = error.ErrorCode();
  if (code == 401) return UnauthorizedCause(error, route);
  if (code == 407)
    return "the proxy " + ProxyAuthority(route) + " wants credentials" + AnsweredBy(error) + ": " +
           (route.proxyUseAuth ? "it refused proxyuser and proxypass"
                               : "set proxyuser and proxypass, and proxyuseauth to T");
  if (error.IsTunnelRefusal())
    return "the proxy " + ProxyAuthority(route) + " refused a tunnel to " + ServerAuthority(route) +
           AnsweredBy(error) + ": does it allow CONNECT to that port?";
  if (code == 404)
    return "there is no core service at " + route.targetURL + AnsweredBy(error) + ": check serverurl";
  return (route.ViaProxy() ? "the proxy or the server answered with an error status"
                            : "the server answered with an error status") +
         AnsweredBy(error);
}

// The cause, followed by the original class and message.
TCheckFailure Failure(int exitStatus, const std::string& cause, const std::exception& error) {
  // With cause "x" and an error whose what() is "Read timed out", the text becomes "x (<class
  // name>: Read timed out)".
  return {exitStatus, cause + " (" + ClassNameOf(error) + ": " + error.what() + ")"};
}

TCheckFailure Unavailable(const std::string& cause, const std::exception& error) {
  return Failure(kCheckServerUnavailable, cause, error);
}

TCheckFailure Unusable(const std::string& cause, const std::exception& error) {
  return Failure(kCheckConfigUnusable, cause, error);
}

}  // namespace

TCheckFailure ExplainCoreServiceFailure(const std::exception& error, const TCoreRoute& route) {
  // The dynamic_casts are tried in this order and the first match decides, so a class deriving
  // from one earlier in the list gets that earlier cause.
  const std::string hop = FirstHop(route);
  if (const auto* e = dynamic_cast<const EIdHTTPProtocolException*>(&error))
    return Unavailable(StatusCause(*e, route), error);
  if (const auto* e = dynamic_cast<const EIdSocketError*>(&error))
    return Unavailable(ConnectionCause(*e, route), error);
  if (dynamic_cast<const EIdConnectTimeout*>(&error))
    return Unavailable(hop + " did not accept a connection in time (time-out): is the host up, and does "
                       "a firewall let the connection through?", error);
  if (dynamic_cast<const EIdReadTimeout*>(&error))
    return Unavailable(hop + " accepted the connection but did not answer in time (time-out)", error);
  if (dynamic_cast<const EIdConnClosedGracefully*>(&error))
    return Unavailable(hop + " closed the connection without an answer", error);
  if (const auto* e = dynamic_cast<const EIdTLSError*>(&error)) {
    // An unloadable CA file is a settings problem and yields kCheckConfigUnusable; any other TLS
    // error is blamed on the server side.
    if (Contains(e->Message(), "Cannot load the trusted certificates"))
      return Unusable("the file named by tlscafile cannot be used", error);
    return Unavailable(TlsCause(*e, route), error);
  }
  if (dynamic_cast<const EIdUnknownProtocol*>(&error))
    return Unusable("serverurl is not an http or https URL with a host", error);
  if (dynamic_cast<const ESoapMessageError*>(&error))
    return Unavailable("the answer from " + route.targetURL +
                           " is not the core service's: does serverurl name the transcription server?",
                       error);
  if (dynamic_cast<const ESoapServerFault*>(&error))
    return Unavailable("the core service answered with a SOAP fault", error);
  // Anything else: mostly a fault that carries one of this program's exceptions.
  return Unavailable("the core service answered with an error", error);
}

}  // namespace kld
