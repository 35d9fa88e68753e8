/*
 * Builds the request for a call and reads the channel's answer back. The client identifier fixed
 * at construction goes into every envelope.
 */
#include "coresvc/soap_message.h"

#include "coresvc/guid.h"

namespace kld {

TSoapMessage::TSoapMessage() : FClientID(NewGuidText()) {}

TSoapMessage::TSoapMessage(std::string clientID) : FClientID(std::move(clientID)) {}

TTransportRequest TSoapMessage::BuildRequest(const TSoapCall& call) const {
  TTransportRequest request;
  request.contentType = "text/xml; charset=utf-8";
  request.headers.emplace_back("SOAPAction", SoapActionFor(call));
  request.body = BuildSoapEnvelope(call, FClientID);
  return request;
}

TSoapResponse TSoapMessage::ReadResponse(const std::string& answer) const {
  TSoapAnswer parsed = ParseSoapAnswer(answer);
  // RaiseSoapFault never returns, so a fault never reaches the return below.
  if (parsed.isFault) RaiseSoapFault(parsed.fault);
  return std::move(parsed.response);
}

}  // namespace kld
