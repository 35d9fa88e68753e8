#pragma once
// The one place that knows how to reach the transcription server: it derives
// the endpoint addresses from the configured server URL, makes a fresh
// HTTP(S) connector (account, proxy, TLS settings, the shared cookie store
// and, when debugging, tracing) for every upload operation, releases it
// again, and writes the connection trace lines to the session log. It also
// holds the client of the server's core service: the SOAP message soapMsg,
// the HTTP channel htChannel to SvcURL + "core" (same account, proxy and TLS
// settings), and the proxy made from them.
//
// Used by one thread at a time (the service thread, or the installation
// check); it takes no locks. It must outlive the connectors it makes, whose
// trace hooks write through it.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "base/tobject.h"
#include "coresvc/core_service.h"
#include "coresvc/remote_service.h"
#include "coresvc/soap_message.h"
#include "platform/event_log.h"
#include "transport/cookie_store.h"
#include "transport/http_client.h"
#include "transport/soap_http_channel.h"

namespace kld {

class TserverConnModule : public TObject {
 public:
  // Runs DataModuleCreate: makes the core service proxy bound to soapMsg
  // and htChannel, and the cookie store, and clears the proxy settings (no
  // proxy, port 0, no proxy authentication); TLS verification is on. Failed
  // core service calls are written to the session log and to eventLog, which
  // must outlive the module.
  explicit TserverConnModule(platform::EventLog& eventLog);
  // Runs DataModuleDestroy.
  ~TserverConnModule() override;
  TserverConnModule(const TserverConnModule&) = delete;
  TserverConnModule& operator=(const TserverConnModule&) = delete;

  const char* ClassName() const noexcept override { return "TserverConnModule"; }

  // Stores url with a trailing "/" as BaseURL and BaseURL + "svc.php/" as
  // SvcURL, and points htChannel at SvcURL + "core". An empty url raises
  // Exception "Invalid server address", leaves SvcURL empty and changes
  // nothing else; a url holding a control character (a byte below 0x20, or
  // 0x7F) raises the same and changes nothing. Nothing else is validated;
  // blanks and bytes above 0x7E in path and query go percent-encoded into
  // every request.
  void SetServerURL(const std::string& url);
  // The account; also the login of htChannel.
  void SetUsername(const std::string& value);
  void SetPassword(const std::string& value);
  // The proxy and TLS settings of the connectors made from now on, and of
  // htChannel's next call.
  void SetProxyServer(const std::string& value);
  void SetProxyPort(int32_t value);
  void SetProxyUser(const std::string& value);
  void SetProxyPass(const std::string& value);
  void SetProxyUseAuth(bool value);
  void SetDebug(bool value) { FDebug = value; }
  // Check the server's certificate chain and name (default on).
  void SetTlsVerify(bool value);
  // PEM file of further certificates to trust, "" for none.
  void SetTlsCAFile(const std::string& value);
  // The stop of every exchange with the server: once it is requested (from
  // any thread), the post of a connector made from now on and htChannel's
  // calls end within platform::kStopCheckMs with EConnectionStopped. None
  // until set.
  void SetStopToken(std::stop_token stop);

  const std::string& SvcURL() const { return FSvcURL; }
  const std::string& BaseURL() const { return FBaseURL; }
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

  // The client of the server's core service, made with the module and bound
  // to soapMsg and htChannel; valid as long as the module. Its calls run on
  // the caller's thread and raise their failures after htChannelFailure.
  IcoreService& CoreService() const { return *FCoreService; }
  // The components behind it.
  TSoapMessage& SoapMsg() const { return *soapMsg; }
  TSoapHttpChannel& HtChannel() const { return *htChannel; }
  const TRemoteService& RoCoreService() const { return roCoreService; }

  // htChannel's failure event: writes the error to the session log (an
  // exception block "htChannelFailure") and to the event log
  // ("htChannelFailure: ERROR " + class + ": " + message, an error entry);
  // retry is left as it is, so the call fails.
  void htChannelFailure(TSoapHttpChannel& channel, const std::exception& error, bool& retry);

  // A new connector made from the current settings; the caller owns it and
  // releases it with ReleaseHttpConnector. An SvcURL starting with "https"
  // (any case) gives it a TLS handler. Traces "new: " + SvcURL, with
  // " (with SSL) " and the proxy part "(proxy: [user:***@host:port]...)":
  // the proxy password is never written.
  // With Debug on, the connector's status texts and byte counts are traced
  // too. Failures raise.
  std::unique_ptr<THttpConnector> NewHttpConnector();
  // Frees the connector with its TLS handler and sets connector to null; a
  // null connector is left alone.
  static void ReleaseHttpConnector(std::unique_ptr<THttpConnector>& connector) noexcept;
  // Writes "[TCPDBG] " + text to the session log when Debug is on.
  void DebugTrace(const std::string& text) const;

 private:
  void DataModuleCreate();
  void DataModuleDestroy();

  platform::EventLog& FEventLog;
  const std::shared_ptr<TSoapMessage> soapMsg;
  const std::shared_ptr<TSoapHttpChannel> htChannel;
  const TRemoteService roCoreService;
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
  std::shared_ptr<IcoreService> FCoreService;
  bool FTlsVerify = true;
  std::string FTlsCAFile;
  std::stop_token FStop;
};

}  // namespace kld
