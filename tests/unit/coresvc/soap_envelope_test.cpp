// The request envelope: its exact bytes, its structure as an XML reader sees
// it, the types of the parameters and the SOAPAction header.

#include "coresvc/soap_envelope.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "coresvc/soap_message.h"

namespace kld {
namespace {

// Fixed client identifier for these tests. kHead spells out the same text, so the two must change
// together.
const char kClient[] = "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}";

// Every call uses the library "lorvaServiceLib" and the service "coreService". The namespace
// "urn:lorvaServiceLib-coreService" expected throughout is those two names after "urn:", joined by
// a hyphen.
TSoapCall Call(const std::string& operation, std::vector<TSoapParam> params) {
  return {"lorvaServiceLib", "coreService", operation, std::move(params)};
}

// Exact bytes expected before the operation element: the XML declaration, the envelope with its
// five namespace declarations, a header holding the client identifier with mustUnderstand "0", and
// the opening Body with the SOAP encoding style. Any change in attribute order, quoting or spacing
// breaks the byte comparison below.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:HNS=\"http://tempuri.org/\">"
    "<SOAP-ENV:Header><HNS:ROClientID SOAP-ENV:mustUnderstand=\"0\">{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9}"
    "</HNS:ROClientID></SOAP-ENV:Header>"
    "<SOAP-ENV:Body SOAP-ENC:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
// Closing tags that follow the operation element in every envelope.
const std::string kTail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Compares whole envelopes byte for byte, so this pins down attribute order, quoting and escaping,
// not just the structure a reader would see.
TEST(SoapEnvelopeTest, WritesTheThreeRequestShapesExactly) {
  struct Case {
    TSoapCall call;
    std::string body;
  };
  // A call without parameters gives a self-closed operation element. String values have <, > and &
  // escaped, and a carriage return is written as &#xD; while the line feed stays literal. An empty
  // string still gets an opening and closing tag. The four binary bytes become six base64
  // characters plus "==" padding.
  const Case cases[] = {
      {Call("getServerVersion", {}),
       "<NS1:getServerVersion xmlns:NS1=\"urn:lorvaServiceLib-coreService\"/>"},
      {Call("runQuery", {StringParam("queryID", "q<1>"), StringParam("params", "a&b\r\nc")}),
       "<NS1:runQuery xmlns:NS1=\"urn:lorvaServiceLib-coreService\">"
       "<queryID xsi:type=\"xsd:string\">q&lt;1&gt;</queryID>"
       "<params xsi:type=\"xsd:string\">a&amp;b&#xD;\nc</params></NS1:runQuery>"},
      {Call("testUpload", {StringParam("testparam", ""), BinaryParam("xStream", std::string("\0\x01\xFF\xFE", 4))}),
       "<NS1:testUpload xmlns:NS1=\"urn:lorvaServiceLib-coreService\">"
       "<testparam xsi:type=\"xsd:string\"></testparam>"
       "<xStream xsi:type=\"xsd:base64Binary\">AAH//g==</xStream></NS1:testUpload>"},
  };
  // Each expected envelope is head, operation element and tail joined.
  for (const Case& c : cases) {
    EXPECT_EQ(BuildSoapEnvelope(c.call, kClient), kHead + c.body + kTail);
  }
}

// Parses the envelope with pugixml, checking what a reader sees rather than exact bytes.
TEST(SoapEnvelopeTest, AReaderFindsTheNamesAndTypes) {
  std::string all;
  // All 256 byte values, including ones text escaping would refuse, so the binary path must take
  // any byte.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string xml = BuildSoapEnvelope(
      Call("testUpload", {StringParam("testparam", "x\r\ny"), BinaryParam("xStream", all)}), kClient);
  pugi::xml_document document;
  // ASSERT stops here on a parse failure, since the lookups below would otherwise run on empty
  // nodes.
  ASSERT_TRUE(document.load_string(xml.c_str()));
  // pugixml matches names literally, prefix included, so these lookups rely on the writer's
  // prefixes SOAP-ENV, HNS and NS1.
  const pugi::xml_node envelope = document.child("SOAP-ENV:Envelope");
  const pugi::xml_node id = envelope.child("SOAP-ENV:Header").child("HNS:ROClientID");
  EXPECT_STREQ(id.text().get(), kClient);
  EXPECT_STREQ(id.attribute("SOAP-ENV:mustUnderstand").value(), "0");
  const pugi::xml_node body = envelope.child("SOAP-ENV:Body");
  EXPECT_STREQ(body.attribute("SOAP-ENC:encodingStyle").value(), kSoapEncodingNamespace);
  const pugi::xml_node operation = body.child("NS1:testUpload");
  EXPECT_STREQ(operation.attribute("xmlns:NS1").value(), "urn:lorvaServiceLib-coreService");
  const pugi::xml_node testparam = operation.first_child();
  EXPECT_STREQ(testparam.name(), "testparam");
  EXPECT_STREQ(testparam.attribute("xsi:type").value(), "xsd:string");
  // The carriage return reaches the reader intact because the writer sends it as a character
  // reference. A literal one would be normalised to a line feed by the reader.
  EXPECT_STREQ(testparam.text().get(), "x\r\ny");
  const pugi::xml_node stream = testparam.next_sibling();
  EXPECT_STREQ(stream.name(), "xStream");
  EXPECT_STREQ(stream.attribute("xsi:type").value(), "xsd:base64Binary");
  // Compared against Base64Encode of the same bytes, which ties the writer to that helper's
  // alphabet and padding.
  EXPECT_EQ(stream.text().get(), Base64Encode(all));
  // The operation element holds exactly the two parameters, in the order given.
  EXPECT_FALSE(stream.next_sibling());
}

// The SOAPAction value includes the literal double quotes around namespace, '#' and operation
// name.
TEST(SoapEnvelopeTest, SoapActionNamesServiceAndOperationInQuotes) {
  EXPECT_EQ(SoapActionFor(Call("runQuery", {})), "\"urn:lorvaServiceLib-coreService#runQuery\"");
  // The operation name plays no part in the namespace.
  EXPECT_EQ(SoapServiceNamespace(Call("x", {})), "urn:lorvaServiceLib-coreService");
}

// Text XML cannot carry raises EConvertError while the envelope is built, before anything is sent.
// Here that is a BEL control character and a lone byte 0xE9, which is not UTF-8.
TEST(SoapEnvelopeTest, ATextXmlCannotCarryFailsTheCallBeforeSending) {
  EXPECT_THROW(BuildSoapEnvelope(Call("runQuery", {StringParam("queryID", "bell\a")}), kClient), EConvertError);
  EXPECT_THROW(BuildSoapEnvelope(Call("runQuery", {StringParam("params", "caf\xE9")}), kClient), EConvertError);
  // Binary values travel as base64 and may hold any byte.
  EXPECT_NO_THROW(BuildSoapEnvelope(Call("testUpload", {BinaryParam("xStream", "\a\xE9")}), kClient));
}

// The transport request has exactly one header. Its body equals what BuildSoapEnvelope gives for
// the message's own identifier.
TEST(SoapMessageTest, RequestCarriesEnvelopeContentTypeAndSoapAction) {
  const TSoapMessage message(kClient);
  const TSoapCall call = Call("getServerVersion", {});
  const TTransportRequest request = message.BuildRequest(call);
  EXPECT_EQ(request.contentType, "text/xml; charset=utf-8");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].first, "SOAPAction");
  EXPECT_EQ(request.headers[0].second, "\"urn:lorvaServiceLib-coreService#getServerVersion\"");
  EXPECT_EQ(request.body, BuildSoapEnvelope(call, kClient));
}

// Each default-constructed message gets a different identifier, and one message reuses its
// identifier for every call.
TEST(SoapMessageTest, OneClientIdentifierPerMessageForEveryCall) {
  const TSoapMessage first;
  const TSoapMessage second;
  EXPECT_NE(first.ClientID(), second.ClientID());
  const std::string id = first.ClientID();
  for (const char* operation : {"getServerVersion", "runQuery"}) {
    const std::string body = first.BuildRequest(Call(operation, {})).body;
    // Looks for the identifier as the whole text of ROClientID, closing tag included, so a partial
    // match does not pass.
    EXPECT_NE(body.find(">" + id + "</HNS:ROClientID>"), std::string::npos) << body;
  }
  // Building requests leaves the identifier unchanged.
  EXPECT_EQ(first.ClientID(), id);
}

}  // namespace
}  // namespace kld
