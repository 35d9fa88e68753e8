/*
 * Builds the text of a SOAP request. The parameter helpers tag each value as string or binary, the
 * call's library and interface give the operation's namespace and SOAPAction, and
 * BuildSoapEnvelope writes the envelope with a client-ID header and a body holding the operation
 * element with its parameters in order.
 */
#include "coresvc/soap_envelope.h"

#include "base/text_utils.h"
#include "coresvc/xml_writer.h"

namespace kld {

std::string TSoapParam::XsiType() const { return kind == Kind::Binary ? "xsd:base64Binary" : "xsd:string"; }

TSoapParam StringParam(const std::string& name, const std::string& text) {
  return {name, TSoapParam::Kind::String, text};
}

TSoapParam BinaryParam(const std::string& name, const std::string& bytes) {
  return {name, TSoapParam::Kind::Binary, bytes};
}

std::string SoapServiceNamespace(const TSoapCall& call) {
  return "urn:" + call.libraryName + "-" + call.interfaceName;
}

std::string SoapActionFor(const TSoapCall& call) {
  return "\"" + SoapServiceNamespace(call) + "#" + call.messageName + "\"";
}

namespace {

void WriteHeader(TXmlWriter& xml, const std::string& clientID) {
  xml.StartElement("SOAP-ENV:Header");
  xml.StartElement("HNS:ROClientID");
  xml.Attribute("SOAP-ENV:mustUnderstand", "0");
  xml.Text(clientID);
  xml.EndElement();
  xml.EndElement();
}

void WriteParam(TXmlWriter& xml, const TSoapParam& param) {
  xml.StartElement(param.name);
  xml.Attribute("xsi:type", param.XsiType());
  // Binary bytes are base64-encoded only here, when written; the parameter itself keeps the raw
  // bytes.
  xml.Text(param.kind == TSoapParam::Kind::Binary ? Base64Encode(param.value) : param.value);
  xml.EndElement();
}

void WriteBody(TXmlWriter& xml, const TSoapCall& call) {
  xml.StartElement("SOAP-ENV:Body");
  xml.Attribute("SOAP-ENC:encodingStyle", kSoapEncodingNamespace);
  // The operation element declares its own NS1 prefix, so each call carries its service namespace.
  xml.StartElement("NS1:" + call.messageName);
  xml.Attribute("xmlns:NS1", SoapServiceNamespace(call));
  for (const TSoapParam& param : call.params) WriteParam(xml, param);
  xml.EndElement();
  xml.EndElement();
}

}  // namespace

std::string BuildSoapEnvelope(const TSoapCall& call, const std::string& clientID) {
  TXmlWriter xml;
  xml.StartElement("SOAP-ENV:Envelope");
  xml.Attribute("xmlns:SOAP-ENV", kSoapEnvelopeNamespace);
  xml.Attribute("xmlns:SOAP-ENC", kSoapEncodingNamespace);
  xml.Attribute("xmlns:xsd", kXsdNamespace);
  xml.Attribute("xmlns:xsi", kXsiNamespace);
  xml.Attribute("xmlns:HNS", kSoapHeaderNamespace);
  // Header before body, as SOAP requires inside the envelope.
  WriteHeader(xml, clientID);
  WriteBody(xml, call);
  xml.EndElement();
  return xml.Xml();
}

}  // namespace kld
