#pragma once
// A remote service binding: a service's name with the message and the
// channel its calls go through. The connection module keeps one for the core
// service beside the proxy it makes from the same message and channel.

#include <memory>
#include <string>

#include "coresvc/soap_message.h"
#include "coresvc/transport_channel.h"

namespace kld {

struct TRemoteService {
  std::string serviceName;
  std::shared_ptr<TSoapMessage> message;
  std::shared_ptr<ITransportChannel> channel;
};

}  // namespace kld
