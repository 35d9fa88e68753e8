#pragma once
// The base of remote service proxies: it holds the message and the channel a
// proxy was made with and runs one call through them. A proxy names the
// interface its calls go to; it keeps no other state between calls.

#include <memory>
#include <string>
#include <vector>

#include "coresvc/soap_message.h"
#include "coresvc/transport_channel.h"

namespace kld {

class TROProxy {
 public:
  // Raises Exception when message or channel is null.
  TROProxy(std::shared_ptr<TSoapMessage> message, std::shared_ptr<ITransportChannel> channel);
  virtual ~TROProxy() = default;
  TROProxy(const TROProxy&) = delete;
  TROProxy& operator=(const TROProxy&) = delete;

  // The name of the service interface the calls are sent to.
  virtual std::string GetInterfaceName() const = 0;

  const std::shared_ptr<TSoapMessage>& Message() const { return FMessage; }
  const std::shared_ptr<ITransportChannel>& Channel() const { return FChannel; }

 protected:
  // One synchronous call on the caller's thread: the request of the
  // operation of libraryName and this interface with params, dispatched
  // through the channel, and the answer read into its parts. Raises the
  // channel's errors, the server's faults and ESoapMessageError; nothing is
  // repeated. Every buffer of the call is released on every path.
  TSoapResponse Call(const std::string& libraryName, const std::string& messageName,
                     std::vector<TSoapParam> params);

 private:
  std::shared_ptr<TSoapMessage> FMessage;
  std::shared_ptr<ITransportChannel> FChannel;
};

}  // namespace kld
