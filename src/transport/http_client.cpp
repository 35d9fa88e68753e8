#include "transport/http_client.h"

#include "platform/net_errors.h"
#include "transport/http_connection.h"
#include "transport/http_request_writer.h"
#include "transport/http_response_reader.h"
#include "transport/http_route.h"
#include "transport/url_parts.h"

namespace kld {

namespace {

// How long the answer to a request that could not be sent whole is waited
// for: it has arrived already, or it is not coming.
constexpr int kEarlyAnswerWaitMs = 2000;

}  // namespace

struct THttpConnector::Impl {
  explicit Impl(THttpConnector& owner) : self(owner) {}

  THttpConnector& self;
  std::unique_ptr<THttpConnection> connection;
  std::string pending;

  void Status(const std::string& text) const {
    if (self.OnStatus) self.OnStatus(text);
  }
  THttpRoute Route() const;
  void OpenConnection(const TUrlParts& url, const THttpRoute& route);
  void SendPost(const TUrlParts& url, const THttpRoute& route, TUploadForm& form);
  std::string ReadAnswer(const TUrlParts& url, int timeoutMs);
  void RaiseEarlyRefusal(const TUrlParts& url);
};

// The way the connector's settings lead to the server.
THttpRoute THttpConnector::Impl::Route() const {
  THttpRoute route;
  route.proxyHost = self.ProxyHost;
  route.proxyPort = self.ProxyPort;
  route.proxyUsername = self.ProxyUsername;
  route.proxyPassword = self.ProxyPassword;
  route.proxyBasicAuthentication = self.ProxyBasicAuthentication;
  if (const TTlsHandler* tls = self.IOHandler()) {
    route.tlsVerifyPeer = tls->VerifyPeer;
    route.tlsCAFile = tls->CAFile;
  }
  route.userAgent = self.UserAgent;
  route.connectTimeoutMs = self.ConnectTimeoutMs;
  route.readTimeoutMs = self.ReadTimeoutMs;
  route.stop = self.Stop;
  return route;
}

// The connection is kept as soon as it stands, so that a failing tunnel or
// handshake closes it with the status texts of every other close.
void THttpConnector::Impl::OpenConnection(const TUrlParts& url, const THttpRoute& route) {
  connection = ConnectRoute(url, route, [this](const std::string& text) { Status(text); });
  OpenRouteToServer(*connection, url, route, &pending);
}

void THttpConnector::Impl::SendPost(const TUrlParts& url, const THttpRoute& route, TUploadForm& form) {
  const bool plain = !url.IsHttps();
  const bool proxied = route.ViaProxy();
  const THeaderList headers = {
      {"Connection", plain && !proxied ? "keep-alive" : ""},
      {"Content-Type", form.ContentType()},
      {"Content-Length", std::to_string(form.Length())},
      {"Proxy-Connection", plain && proxied ? "keep-alive" : ""},
      {"Host", url.HostHeader()},
      {"Accept", "text/html, */*"},
      {"Accept-Encoding", "identity"},
      {"User-Agent", self.UserAgent},
      {"Authorization", self.BasicAuthentication ? BasicCredentials(self.Username, self.Password) : ""},
      {"Proxy-Authorization", route.ProxyAuthorization(url)},
      {"Cookie", self.Cookies ? self.Cookies->CookieHeaderFor(url) : ""},
  };
  TRequestSender sender(*connection, self.ReadTimeoutMs, [this](int64_t total) {
    if (self.OnWork) self.OnWork(true, total);
  });
  sender.AddHead(FormatRequestHead("POST " + route.RequestTarget(url) + " HTTP/1.0", headers));
  form.WriteBody([&sender](const char* data, size_t size) { sender.AddBody(data, size); });
  sender.Flush();
}

std::string THttpConnector::Impl::ReadAnswer(const TUrlParts& url, int timeoutMs) {
  TResponseReader reader(*connection, timeoutMs);
  reader.OnStatus = self.OnStatus;
  reader.OnWork = [this](int64_t total) {
    if (self.OnWork) self.OnWork(false, total);
  };
  try {
    const THttpResponseHead head = reader.ReadFinalHead();
    if (self.Cookies) {
      for (const std::string& value : head.Values("Set-Cookie")) self.Cookies->Store(url, value);
      for (const std::string& value : head.Values("Set-Cookie2")) self.Cookies->StoreList(url, value);
    }
    const bool redirect = head.Has("Location");
    // A 401 is an error status whatever account was sent: its page must
    // never pass for the server's answer.
    if (!redirect && head.code >= 200 && head.code <= 299) return reader.ReadBody(head);
    // The status tells the outcome; a body cut short (a proxy that resets the
    // connection after its 407) does not hide it.
    std::string body = reader.ReadBodyAsFarAsItComes(head);
    throw EIdHTTPProtocolException(head.code, head.statusLine, std::move(body), head.headers);
  } catch (const EIdConnClosedGracefully&) {
    pending = reader.Pending();
    throw;
  }
}

// A server or proxy may refuse a request from its head alone (a 407, a 401,
// a 413), answer and close without reading the body; sending the body then
// fails with a reset, while the refusal has arrived and says more than the
// reset. An error status found there is raised. Anything else, a success
// answer included (the body never arrived whole), leaves the send's failure.
void THttpConnector::Impl::RaiseEarlyRefusal(const TUrlParts& url) {
  try {
    ReadAnswer(url, kEarlyAnswerWaitMs);
  } catch (const EIdHTTPProtocolException&) {
    throw;
  } catch (const std::exception&) {
  }
}

THttpConnector::THttpConnector() : FImpl(std::make_unique<Impl>(*this)) {}

THttpConnector::~THttpConnector() = default;

void THttpConnector::SetIOHandler(std::unique_ptr<TTlsHandler> handler) { FIOHandler = std::move(handler); }

std::string THttpConnector::PostForm(const std::string& url, TUploadForm& form) {
  if (Connected()) Disconnect();
  FImpl->pending.clear();
  const TUrlParts parts = ParseUrl(url);
  if (parts.IsHttps() && !FIOHandler) throw EIdTLSError("No TLS handler for " + url);
  struct DisconnectOnExit {
    THttpConnector& connector;
    ~DisconnectOnExit() {
      try {
        connector.Disconnect();
      } catch (...) {  // a failing trace hook must not hide the post's own outcome
      }
    }
  } disconnect{*this};
  const THttpRoute route = FImpl->Route();
  FImpl->OpenConnection(parts, route);
  try {
    FImpl->SendPost(parts, route, form);
  } catch (const EIdSocketError&) {
    FImpl->RaiseEarlyRefusal(parts);
    throw;
  }
  return FImpl->ReadAnswer(parts, ReadTimeoutMs);
}

const std::string& THttpConnector::PendingBytes() const { return FImpl->pending; }

bool THttpConnector::Connected() const { return FImpl->connection != nullptr; }

void THttpConnector::Disconnect() {
  if (!FImpl->connection) return;
  FImpl->Status("Disconnecting.");
  FImpl->connection.reset();
  FImpl->Status("Disconnected.");
}

}  // namespace kld
