/*
 * Each setter stores its value twice: in the module's own field, which NewHttpConnector reads for
 * every new connector, and on htChannel, which carries the core service calls. The constructor
 * binds the core service proxy to the shared soapMsg and htChannel, hooks htChannel's failure
 * event to the module and clears the proxy settings. The destructor unhooks that event before the
 * module goes. SetServerURL fills SvcURL and the channel's target, so both connectors and core
 * calls depend on it.
 */
#include "transport/server_conn_module.h"

#include "base/exceptions.h"
#include "common/session_log.h"
#include "platform/class_name.h"
#include "transport/url_parts.h"

namespace kld {

namespace {

// The proxy part of the trace line. The password stands masked, set or not:
// the session log is read by more people than the configuration file.
std::string ProxyTrace(const std::string& user, const std::string& host, int32_t port, bool useAuth) {
  // For user "u", host "px", port 3128 and authentication on, this gives " (proxy: [u:***@px:3128]
  // with BasicAuth)".
  return " (proxy: [" + user + ":***@" + host + ":" + std::to_string(port) + "]" +
         (useAuth ? " with BasicAuth" : "") + ")";
}

}  // namespace

TserverConnModule::TserverConnModule(platform::EventLog& eventLog)
    : FEventLog(eventLog),
      soapMsg(std::make_shared<TSoapMessage>()),
      htChannel(std::make_shared<TSoapHttpChannel>()),
      roCoreService{"coreService", soapMsg, htChannel} {
  DataModuleCreate();
}

TserverConnModule::~TserverConnModule() { DataModuleDestroy(); }

void TserverConnModule::DataModuleCreate() {
  FCoreService = CocoreService::Create(soapMsg, htChannel);
  htChannel->OnFailure = [this](TSoapHttpChannel& channel, const std::exception& error, bool& retry) {
    htChannelFailure(channel, error, retry);
  };
  FCookieManager = std::make_unique<TCookieStore>();
  // These go through the setters so that htChannel gets the same empty proxy as the fields.
  SetProxyServer("");
  SetProxyUser("");
  SetProxyPass("");
  SetProxyPort(0);
  SetProxyUseAuth(false);
}

// The channel's failure event refers to the module, which ends here.
void TserverConnModule::DataModuleDestroy() {
  htChannel->OnFailure = nullptr;
  FCookieManager.reset();
}

void TserverConnModule::SetServerURL(const std::string& url) {
  // A line break would start a header of its own in every request.
  if (HasControlCharacter(url)) throw Exception("Invalid server address");
  FSvcURL = url;
  if (url.empty()) throw Exception("Invalid server address");
  if (FSvcURL.back() != '/') FSvcURL += '/';
  FBaseURL = FSvcURL;
  FSvcURL += "svc.php/";
  htChannel->TargetURL = FSvcURL + "core";
}

void TserverConnModule::SetUsername(const std::string& value) {
  FUsername = value;
  htChannel->Username = value;
}

void TserverConnModule::SetPassword(const std::string& value) {
  FPassword = value;
  htChannel->Password = value;
}

void TserverConnModule::SetProxyServer(const std::string& value) {
  FProxyServer = value;
  htChannel->ProxyHost = value;
}

void TserverConnModule::SetProxyPort(int32_t value) {
  FProxyPort = value;
  htChannel->ProxyPort = value;
}

void TserverConnModule::SetProxyUser(const std::string& value) {
  FProxyUser = value;
  htChannel->ProxyUsername = value;
}

void TserverConnModule::SetProxyPass(const std::string& value) {
  FProxyPass = value;
  htChannel->ProxyPassword = value;
}

void TserverConnModule::SetProxyUseAuth(bool value) {
  FProxyUseAuth = value;
  htChannel->ProxyBasicAuthentication = value;
}

void TserverConnModule::SetTlsVerify(bool value) {
  FTlsVerify = value;
  htChannel->TlsVerifyPeer = value;
}

void TserverConnModule::SetTlsCAFile(const std::string& value) {
  FTlsCAFile = value;
  htChannel->TlsCAFile = value;
}

void TserverConnModule::SetStopToken(std::stop_token stop) {
  FStop = stop;
  // FStop keeps a copy before the move; copies of a stop_token share one stop state, so both see
  // the same request.
  htChannel->Stop = std::move(stop);
}

void TserverConnModule::htChannelFailure(TSoapHttpChannel& /*channel*/, const std::exception& error,
                                         bool& /*retry*/) {
  LogException(error, "htChannelFailure");
  FEventLog.WriteEventLog("htChannelFailure: ERROR " + ClassNameOf(error) + ": " + error.what(),
                          platform::EventType::Error, 0, 0);
}

std::unique_ptr<THttpConnector> TserverConnModule::NewHttpConnector() {
  auto connector = std::make_unique<THttpConnector>();
  std::string trace = "new: " + FSvcURL;
  if (IsHttpsUrl(FSvcURL)) {
    auto tls = std::make_unique<TTlsHandler>();
    tls->VerifyPeer = FTlsVerify;
    tls->CAFile = FTlsCAFile;
    connector->SetIOHandler(std::move(tls));
    trace += " (with SSL) ";
  }
  connector->Cookies = FCookieManager.get();
  connector->Stop = FStop;
  connector->Username = FUsername;
  connector->Password = FPassword;
  // Basic authentication is always on for the server login, while the proxy's follows
  // FProxyUseAuth.
  connector->BasicAuthentication = true;
  // Without a proxy host, the proxy port, user and password are not passed on at all.
  if (!FProxyServer.empty()) {
    connector->ProxyHost = FProxyServer;
    connector->ProxyPort = FProxyPort;
    connector->ProxyUsername = FProxyUser;
    connector->ProxyPassword = FProxyPass;
    connector->ProxyBasicAuthentication = FProxyUseAuth;
    trace += ProxyTrace(FProxyUser, FProxyServer, FProxyPort, FProxyUseAuth);
  }
  DebugTrace(trace);
  // The hooks are set only when Debug is on now. DebugTrace checks FDebug on each call, so turning
  // Debug off later silences this connector, while turning it on later adds nothing.
  if (FDebug) {
    connector->OnStatus = [this](const std::string& text) { DebugTrace(text); };
    connector->OnWork = [this](bool write, int64_t total) {
      // A write with total 512 traces "Work:WRITE 512bytes".
      DebugTrace(std::string("Work:") + (write ? "WRITE" : "READ") + " " + std::to_string(total) + "bytes");
    };
  }
  return connector;
}

// The connector owns its TLS handler, and freeing either cannot fail.
void TserverConnModule::ReleaseHttpConnector(std::unique_ptr<THttpConnector>& connector) noexcept {
  // reset on a null pointer does nothing, so a second release is harmless.
  connector.reset();
}

void TserverConnModule::DebugTrace(const std::string& text) const {
  if (FDebug) LogLine("[TCPDBG] " + text);
}

}  // namespace kld
