#pragma once
// The SOAP message component of a remote service binding: it turns a call
// into the request a channel sends and reads the channel's answer back into
// the call's result parts, raising the server's faults.
//
// The message identifies its client to the server with a GUID in every
// request's header. The identifier is made once, when the message is made,
// and stays the same for every call through it, so a server can tell the
// calls of one client apart from another's for as long as the message lives.

#include <string>

#include "coresvc/soap_envelope.h"
#include "coresvc/soap_response.h"
#include "coresvc/transport_channel.h"

namespace kld {

class TSoapMessage {
 public:
  // A message with a new client identifier (NewGuidText).
  TSoapMessage();
  // A message with the given client identifier.
  explicit TSoapMessage(std::string clientID);

  const std::string& ClientID() const { return FClientID; }

  // The request of the call: the envelope as body, "text/xml;
  // charset=utf-8" as content type and the header "SOAPAction". Raises
  // EConvertError when a text parameter cannot be written as XML.
  TTransportRequest BuildRequest(const TSoapCall& call) const;
  // Reads the answer. A fault is raised as RaiseSoapFault says; an answer
  // that cannot be read raises ESoapMessageError.
  TSoapResponse ReadResponse(const std::string& answer) const;

 private:
  std::string FClientID;
};

}  // namespace kld
