#pragma once
// The request envelope of a remote call: SOAP 1.1, encoded style, written as
// the message component of our SOAP client writes it:
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <SOAP-ENV:Envelope xmlns:SOAP-ENV=".." xmlns:SOAP-ENC=".." xmlns:xsd=".."
//                      xmlns:xsi=".." xmlns:HNS="..">
//     <SOAP-ENV:Header>
//       <HNS:ROClientID SOAP-ENV:mustUnderstand="0">{client GUID}</HNS:ROClientID>
//     </SOAP-ENV:Header>
//     <SOAP-ENV:Body SOAP-ENC:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
//       <NS1:runQuery xmlns:NS1="urn:lorvaServiceLib-coreService">
//         <queryID xsi:type="xsd:string">..</queryID>
//         <params xsi:type="xsd:string">..</params>
//       </NS1:runQuery>
//     </SOAP-ENV:Body>
//   </SOAP-ENV:Envelope>
//
// (written without the line breaks and indentation shown here).

#include <string>
#include <vector>

namespace kld {

inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kSoapEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
// The namespace of the header that carries the client identifier ("HNS").
// The header belongs to our message format, not to any service, and no
// server depends on it (mustUnderstand is 0), so it stays in the customary
// default namespace of SOAP toolkits, apart from the services' "urn:" ones.
inline constexpr char kSoapHeaderNamespace[] = "http://tempuri.org/";

struct TSoapParam {
  enum class Kind { String, Binary };
  std::string name;
  Kind kind = Kind::String;
  std::string value;  // the text, or the raw bytes of a binary value

  // The "xsi:type" it travels with: "xsd:string", or "xsd:base64Binary"
  // (the bytes base64-encoded, without line breaks).
  std::string XsiType() const;
};

TSoapParam StringParam(const std::string& name, const std::string& text);
TSoapParam BinaryParam(const std::string& name, const std::string& bytes);

// One call: the service library and interface it belongs to, the operation
// (the message name) and its input parameters in order.
struct TSoapCall {
  std::string libraryName;
  std::string interfaceName;
  std::string messageName;
  std::vector<TSoapParam> params;
};

// The namespace of the operation element ("NS1"): "urn:" + library name +
// "-" + interface name, the usual form for a service described by a type
// library (urn:lorvaServiceLib-coreService).
std::string SoapServiceNamespace(const TSoapCall& call);
// The value of the HTTP header "SOAPAction": the service namespace, "#" and
// the operation, in double quotes as SOAP 1.1 wants the header quoted:
// "urn:lorvaServiceLib-coreService#runQuery".
std::string SoapActionFor(const TSoapCall& call);

// The envelope of the call with clientID in its header. Raises EConvertError
// when a text parameter cannot be written as XML (not UTF-8, or a control
// character XML cannot carry).
std::string BuildSoapEnvelope(const TSoapCall& call, const std::string& clientID);

}  // namespace kld
