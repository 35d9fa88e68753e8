#pragma once
// The one place that knows how to reach the transcription server: it derives
// the endpoint addresses from the configured server URL, makes a fresh
// HTTP(S) connector (account, proxy, TLS settings, the shared cookie store
// and, when debugging, tracing) for every upload operation, releases it
// again, and writes the connection trace lines to the session log.
//
// Used from the service thread only; it takes no locks. It must outlive the
// connectors it makes, whose trace hooks write through it.

#include <cstdint>
#include <memory>
#include <string>

#include "base/tobject.h"
#include "transport/cookie_store.h"
#include "transport/http_client.h"

namespace kld {

class TserverConnModule : public TObject {
 public:
  // Creates the cookie store and clears the proxy settings (no proxy, port
  // 0, no proxy authentication); TLS verification is on.
  TserverConnModule();
  ~TserverConnModule() override;
  TserverConnModule(const TserverConnModule&) = delete;
  TserverConnModule& operator=(const TserverConnModule&) = delete;

  const char* ClassName() const noexcept override { return "TserverConnModule"; }

  // Stores url with a trailing "/" as BaseURL and BaseURL + "svc.php/" as
  // SvcURL. An empty url raises Exception "Invalid server address", leaves
  // SvcURL empty and changes nothing else. Nothing else is validated.
  void SetServerURL(const std::string& url);
  void SetUsername(const std::string& value) { FUsername = value; }
  void SetPassword(const std::string& value) { FPassword = value; }
  void SetProxyServer(const std::string& value) { FProxyServer = value; }
  void SetProxyPort(int32_t value) { FProxyPort = value; }
  void SetProxyUser(const std::string& value) { FProxyUser = value; }
  void SetProxyPass(const std::string& value) { FProxyPass = value; }
  void SetProxyUseAuth(bool value) { FProxyUseAuth = value; }
  void SetDebug(bool value) { FDebug = value; }
  // Check the server's certificate chain and name (default on).
  void SetTlsVerify(bool value) { FTlsVerify = value; }
  // PEM file of further certificates to trust, "" for none.
  void SetTlsCAFile(const std::string& value) { FTlsCAFile = value; }

  const std::string& SvcURL() const { return FSvcURL; }
  const std::string& BaseURL() const { return FBaseURL; }
  // The SOAP endpoint of the server's core service: SvcURL + "core".
  std::string CoreTargetURL() const { return FSvcURL + "core"; }
  const std::string& Username() const { return FUsername; }
  const std::string& Password() const { return FPassword; }
  const std::string& ProxyServer() const { return FProxyServer; }
  int32_t ProxyPort() const { return FProxyPort; }
  const std::string& ProxyUser() const { return FProxyUser; }
  const std::string& ProxyPass() const { return FProxyPass; }
  bool ProxyUseAuth() const { return FProxyUseAuth; }
  bool Debug() const { return FDebug; }
  bool TlsVerify() const { return FTlsVerify; }
  const std::string& TlsCAFile() const { return FTlsCAFile; }
  // The cookie store shared by every connector of this module.
  TCookieStore& CookieManager() { return *FCookieManager; }

  // A new connector made from the current settings; the caller owns it and
  // releases it with ReleaseHttpConnector. An SvcURL starting with "https"
  // (any case) gives it a TLS handler. Traces "new: " + SvcURL, with
  // " (with SSL) " and the proxy part "(proxy: [user:pass@host:port]...)".
  // With Debug on, the connector's status texts and byte counts are traced
  // too. Failures raise.
  std::unique_ptr<THttpConnector> NewHttpConnector();
  // Frees the connector with its TLS handler and sets connector to null; a
  // null connector is left alone.
  static void ReleaseHttpConnector(std::unique_ptr<THttpConnector>& connector) noexcept;
  // Writes "[TCPDBG] " + text to the session log when Debug is on.
  void DebugTrace(const std::string& text) const;

 private:
  std::unique_ptr<TCookieStore> FCookieManager;
  std::string FPassword;
  std::string FSvcURL;
  std::string FBaseURL;
  std::string FUsername;
  bool FProxyUseAuth = false;
  int32_t FProxyPort = 0;
  std::string FProxyPass;
  std::string FProxyUser;
  std::string FProxyServer;
  bool FDebug = false;
  bool FTlsVerify = true;
  std::string FTlsCAFile;
};

}  // namespace kld
