#pragma once
// The client side of the transcription server's core service "coreService"
// in the service library "lorvaServiceLib": the interface, its proxy and the
// factory that binds a proxy to a message and a channel. Nothing in the
// upload service calls it; it is there for any caller that wants to reach
// the core service (the installation check).

#include <memory>
#include <string>

#include "coresvc/binary_memory_stream.h"
#include "coresvc/ro_proxy.h"

namespace kld {

inline constexpr char kLorvaServiceLib[] = "lorvaServiceLib";
inline constexpr char IID_IcoreService[] = "{287D6192-4BE2-491D-9790-C36620CE48F1}";

// Every operation is synchronous on the caller's thread, sends one request
// and raises the channel's or the message's exception on failure; no retry.
class IcoreService {
 public:
  virtual ~IcoreService() = default;
  // The part "Result" of the answer.
  virtual std::string getServerVersion() = 0;
  // Sends testparam as "xsd:string" and the stream's bytes as
  // "xsd:base64Binary".
  virtual void testUpload(const std::string& testparam, const TROBinaryMemoryStream& xStream) = 0;
  // The part "Result" of the answer.
  virtual std::string runQuery(const std::string& queryID, const std::string& params) = 0;
};

class TcoreService_Proxy : public TROProxy, public IcoreService {
 public:
  using TROProxy::TROProxy;

  // "coreService".
  std::string GetInterfaceName() const override { return "coreService"; }

  std::string getServerVersion() override;
  void testUpload(const std::string& testparam, const TROBinaryMemoryStream& xStream) override;
  std::string runQuery(const std::string& queryID, const std::string& params) override;
};

class CocoreService {
 public:
  // A new proxy bound to message and channel, shared: it lives as long as
  // its last reference, and it keeps the message and the channel alive as
  // long as it lives. Raises Exception when either is null.
  static std::shared_ptr<IcoreService> Create(std::shared_ptr<TSoapMessage> message,
                                              std::shared_ptr<ITransportChannel> channel);
};

}  // namespace kld
