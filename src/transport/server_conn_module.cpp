#include "transport/server_conn_module.h"

#include "base/exceptions.h"
#include "platform/class_name.h"
#include "common/session_log.h"
#include "base/text_utils.h"

namespace kld {

TserverConnModule* serverConnModule = nullptr;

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

bool TserverConnModule::NewHttpConnector(std::unique_ptr<THttpConnector>& out) {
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
  out = std::move(connector);
  return true;
}

void TserverConnModule::ReleaseHttpConnector(std::unique_ptr<THttpConnector>& connector) {
  if (!connector) return;
  std::string stage;
  try {
    stage = "?";
    std::unique_ptr<TTlsHandler> handler;
    if (connector->IOHandler()) {
      // Taking the handler over and detaching it from the client is one
      // step here; both stage names stay so a failure names the same place.
      stage = "iohandler1";
      stage = "http.iohandler off";
      handler = connector->DetachIOHandler();
    }
    stage = "http";
    connector.reset();
    stage = "iohandler2";
    if (handler) {
      stage = "iohandler3";
      try {
        handler.reset();
      } catch (...) {  // freeing the handler must not fail the release
      }
    }
    stage.clear();
  } catch (const std::exception& e) {
    throw Exception("Error releasing HTTP(S) connector (" + stage + "): " + ClassNameOf(e) + ":" + e.what());
  }
}

void TserverConnModule::DebugTrace(const std::string& text) const {
  if (FDebug) LogLine("[TCPDBG] " + text);
}

}  // namespace kld
