/*
 * Implements the core service proxy: each operation packs its arguments as named parameters and
 * sends one call to the "coreService" interface of the service library, reading "Result" from the
 * answer where it has one.
 */
#include "coresvc/core_service.h"

namespace kld {

std::string TcoreService_Proxy::getServerVersion() {
  return Call(kLorvaServiceLib, "getServerVersion", {}).ReadString("Result");
}

void TcoreService_Proxy::testUpload(const std::string& testparam, const TROBinaryMemoryStream& xStream) {
  // The answer carries nothing used here, so it is dropped.
  Call(kLorvaServiceLib, "testUpload",
       {StringParam("testparam", testparam), BinaryParam("xStream", xStream.DataString())});
}

std::string TcoreService_Proxy::runQuery(const std::string& queryID, const std::string& params) {
  return Call(kLorvaServiceLib, "runQuery", {StringParam("queryID", queryID), StringParam("params", params)})
      .ReadString("Result");
}

std::shared_ptr<IcoreService> CocoreService::Create(std::shared_ptr<TSoapMessage> message,
                                                    std::shared_ptr<ITransportChannel> channel) {
  return std::make_shared<TcoreService_Proxy>(std::move(message), std::move(channel));
}

}  // namespace kld
