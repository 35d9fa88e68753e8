#include "transport/server_conn_module.h"

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "common/session_log.h"

namespace kld {

namespace {

std::string ProxyTrace(const std::string& user, const std::string& pass, const std::string& host,
                       int32_t port, bool useAuth) {
  return " (proxy: [" + user + ":" + pass + "@" + host + ":" + std::to_string(port) + "]" +
         (useAuth ? " with BasicAuth" : "") + ")";
}

}  // namespace

TserverConnModule::TserverConnModule() : FCookieManager(std::make_unique<TCookieStore>()) {}

TserverConnModule::~TserverConnModule() = default;

void TserverConnModule::SetServerURL(const std::string& url) {
  FSvcURL = url;
  if (url.empty()) throw Exception("Invalid server address");
  if (FSvcURL.back() != '/') FSvcURL += '/';
  FBaseURL = FSvcURL;
  FSvcURL += "svc.php/";
}

std::unique_ptr<THttpConnector> TserverConnModule::NewHttpConnector() {
  auto connector = std::make_unique<THttpConnector>();
  std::string trace = "new: " + FSvcURL;
  if (LowerCaseAscii(FSvcURL.substr(0, 5)) == "https") {
    auto tls = std::make_unique<TTlsHandler>();
    tls->VerifyPeer = FTlsVerify;
    tls->CAFile = FTlsCAFile;
    connector->SetIOHandler(std::move(tls));
    trace += " (with SSL) ";
  }
  connector->Cookies = FCookieManager.get();
  connector->Username = FUsername;
  connector->Password = FPassword;
  connector->BasicAuthentication = true;
  if (!FProxyServer.empty()) {
    connector->ProxyHost = FProxyServer;
    connector->ProxyPort = FProxyPort;
    connector->ProxyUsername = FProxyUser;
    connector->ProxyPassword = FProxyPass;
    connector->ProxyBasicAuthentication = FProxyUseAuth;
    trace += ProxyTrace(FProxyUser, FProxyPass, FProxyServer, FProxyPort, FProxyUseAuth);
  }
  DebugTrace(trace);
  if (FDebug) {
    connector->OnStatus = [this](const std::string& text) { DebugTrace(text); };
    connector->OnWork = [this](bool write, int64_t total) {
      DebugTrace(std::string("Work:") + (write ? "WRITE" : "READ") + " " + std::to_string(total) + "bytes");
    };
  }
  return connector;
}

// The connector owns its TLS handler, and freeing either cannot fail.
void TserverConnModule::ReleaseHttpConnector(std::unique_ptr<THttpConnector>& connector) noexcept {
  connector.reset();
}

void TserverConnModule::DebugTrace(const std::string& text) const {
  if (FDebug) LogLine("[TCPDBG] " + text);
}

}  // namespace kld
