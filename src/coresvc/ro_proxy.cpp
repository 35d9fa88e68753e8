/*
 * Binds a proxy to its message and channel and runs each call: the message builds the request, the
 * channel dispatches it and the message reads the answer.
 */
#include "coresvc/ro_proxy.h"

namespace kld {

TROProxy::TROProxy(std::shared_ptr<TSoapMessage> message, std::shared_ptr<ITransportChannel> channel)
    : FMessage(std::move(message)), FChannel(std::move(channel)) {
  // Checked here so that Call can use both without further tests.
  if (!FMessage || !FChannel) throw Exception("A remote service proxy needs a message and a channel");
}

TSoapResponse TROProxy::Call(const std::string& libraryName, const std::string& messageName,
                             std::vector<TSoapParam> params) {
  const TSoapCall call{libraryName, GetInterfaceName(), messageName, std::move(params)};
  const std::string answer = FChannel->Dispatch(FMessage->BuildRequest(call));
  return FMessage->ReadResponse(answer);
}

}  // namespace kld
