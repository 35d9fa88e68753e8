#include "transport/http_client.h"

#include <chrono>

#include "base/text_utils.h"
#include "platform/socket.h"
#include "transport/http_connection.h"
#include "transport/http_request_writer.h"
#include "transport/http_response_reader.h"
#include "transport/url_parts.h"

namespace kld {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string BasicCredentials(const std::string& user, const std::string& password) {
  return "Basic " + Base64Encode(user + ":" + password);
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

struct THttpConnector::Impl {
  explicit Impl(THttpConnector& owner) : self(owner) {}

  THttpConnector& self;
  std::unique_ptr<THttpConnection> connection;
  std::string pending;

  void Status(const std::string& text) const {
    if (self.OnStatus) self.OnStatus(text);
  }
  bool ViaProxy() const { return !self.ProxyHost.empty(); }

  void Connect(const std::string& host, int port);
  void OpenConnection(const TUrlParts& url);
  void OpenTunnel(const TUrlParts& url);
  void SendPost(const TUrlParts& url, TUploadForm& form);
  std::string ReadAnswer(const TUrlParts& url);
  THttpResponseHead ReadFinalHead(TResponseReader& reader);
  bool ReturnsUnauthorizedBody() const;
};

// Tries the resolved addresses in turn within one overall time limit.
void THttpConnector::Impl::Connect(const std::string& host, int port) {
  if (!platform::IsNumericHost(host)) Status("Resolving hostname " + host + ".");
  const auto addresses = platform::ResolveHost(host, port);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(self.ConnectTimeoutMs);
  for (size_t i = 0; i < addresses.size(); ++i) {
    Status("Connecting to " + addresses[i].ipText + ".");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    try {
      platform::Socket socket = platform::Socket::Connect(addresses[i], static_cast<int>(std::max<int64_t>(left.count(), 0)));
      connection = std::make_unique<THttpConnection>(std::move(socket));
      Status("Connected.");
      return;
    } catch (const EIdSocketError&) {
      if (i + 1 == addresses.size()) throw;
    }
  }
}

void THttpConnector::Impl::OpenConnection(const TUrlParts& url) {
  if (ViaProxy()) {
    Connect(self.ProxyHost, self.ProxyPort);
  } else {
    Connect(url.host, url.port);
  }
  if (!url.IsHttps()) return;
  if (ViaProxy()) OpenTunnel(url);
  const TTlsHandler& tls = *self.IOHandler();
  connection->StartTls({url.host, tls.VerifyPeer, tls.CAFile}, self.ReadTimeoutMs);
}

// Asks the proxy for a tunnel to the server; only 200 opens it.
void THttpConnector::Impl::OpenTunnel(const TUrlParts& url) {
  const THeaderList headers = {
      {"Host", url.Authority()},
      {"User-Agent", self.UserAgent},
      {"Proxy-Authorization", self.ProxyBasicAuthentication
                                  ? BasicCredentials(self.ProxyUsername, self.ProxyPassword)
                                  : ""},
  };
  const std::string head = FormatRequestHead("CONNECT " + url.Authority() + " HTTP/1.0", headers);
  connection->Send(head.data(), head.size(), self.ReadTimeoutMs);
  TResponseReader reader(*connection, self.ReadTimeoutMs);
  try {
    const THttpResponseHead answer = ReadFinalHead(reader);
    if (answer.code == 200) return;
    const std::string body = reader.ReadBody(answer);
    throw EIdHTTPProtocolException(answer.code, answer.statusLine, body);
  } catch (const EIdConnClosedGracefully&) {
    pending = reader.Pending();
    throw;
  }
}

void THttpConnector::Impl::SendPost(const TUrlParts& url, TUploadForm& form) {
  const bool plain = !url.IsHttps();
  const bool proxied = ViaProxy();
  const std::string target = plain && proxied ? url.absolute : url.target;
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
      // Inside a TLS tunnel the proxy's credentials went with CONNECT and
      // must not reach the server.
      {"Proxy-Authorization", plain && proxied && self.ProxyBasicAuthentication
                                  ? BasicCredentials(self.ProxyUsername, self.ProxyPassword)
                                  : ""},
      {"Cookie", self.Cookies ? self.Cookies->CookieHeaderFor(url.host) : ""},
  };
  TRequestSender sender(*connection, self.ReadTimeoutMs, [this](int64_t total) {
    if (self.OnWork) self.OnWork(true, total);
  });
  sender.AddHead(FormatRequestHead("POST " + target + " HTTP/1.0", headers));
  form.WriteBody([&sender](const char* data, size_t size) { sender.AddBody(data, size); });
  sender.Flush();
}

// The first answer that is not an interim (1xx) one.
THttpResponseHead THttpConnector::Impl::ReadFinalHead(TResponseReader& reader) {
  for (;;) {
    THttpResponseHead head = reader.ReadHead();
    if (head.code < 100 || head.code >= 200) return head;
  }
}

// A 401 comes back as the answer when a real account was sent; with a blank
// password or without a user name it is an error status like any other.
bool THttpConnector::Impl::ReturnsUnauthorizedBody() const {
  return !IsBlank(self.Password) && !self.Username.empty();
}

std::string THttpConnector::Impl::ReadAnswer(const TUrlParts& url) {
  TResponseReader reader(*connection, self.ReadTimeoutMs);
  reader.OnStatus = self.OnStatus;
  reader.OnWork = [this](int64_t total) {
    if (self.OnWork) self.OnWork(false, total);
  };
  try {
    const THttpResponseHead head = ReadFinalHead(reader);
    if (self.Cookies) {
      for (const char* name : {"Set-Cookie", "Set-Cookie2"}) {
        for (const std::string& value : head.Values(name)) self.Cookies->Store(url.host, value);
      }
    }
    const bool redirect = head.Has("Location");
    std::string body = reader.ReadBody(head);
    if (!redirect && head.code >= 200 && head.code <= 299) return body;
    if (!redirect && head.code == 401 && ReturnsUnauthorizedBody()) return body;
    throw EIdHTTPProtocolException(head.code, head.statusLine, std::move(body));
  } catch (const EIdConnClosedGracefully&) {
    pending = reader.Pending();
    throw;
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
  FImpl->OpenConnection(parts);
  FImpl->SendPost(parts, form);
  return FImpl->ReadAnswer(parts);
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
