// Reading the server's answers: results, faults and answers that cannot be
// read, as one table of answers and what a call makes of them.

#include "coresvc/soap_response.h"

#include <gtest/gtest.h>

#include "coresvc/soap_fault.h"
#include "coresvc/soap_message.h"

namespace kld {
namespace {

// An answer as PHP's SOAP extension writes it around the body's content.
std::string Envelope(const std::string& content,
                     const std::string& prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {
  // Wraps content in an envelope that declares SOAP-ENV, ns1, xsd and xsi. The prolog argument
  // lets a case replace the XML declaration, for example with one carrying a DOCTYPE.
  return prolog +
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:ns1=\"urn:lorvaServiceLib-coreService\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>" +
         content + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

// Puts the parts inside runQueryResponse, the response element whose parts ReadString searches.
std::string Result(const std::string& inner) {
  return Envelope("<ns1:runQueryResponse>" + inner + "</ns1:runQueryResponse>");
}

// Builds a Fault from code and string followed by raw detail markup. An empty detail leaves the
// detail element out entirely.
std::string Fault(const std::string& code, const std::string& text, const std::string& detail) {
  return Envelope("<SOAP-ENV:Fault><faultcode>" + code + "</faultcode><faultstring>" + text + "</faultstring>" +
                  detail + "</SOAP-ENV:Fault>");
}

// One row of the table: a raw answer and what Outcome makes of it.
struct AnswerCase {
  const char* name;
  std::string answer;
  // "" when the part "Result" is read, else the class of the exception.
  std::string raised;
  // The result, or the exception's message.
  std::string expected;
};

// The rows show the reading rules. Entities and numeric references are decoded, with &#233; and
// &#x20AC; arriving as UTF-8. Literal CR and CRLF become LF, but &#13; survives. Blanks are kept,
// and nil gives "". An href is followed to the multiRef with the matching id. DOCTYPE entities are
// left as literal text. A fault raises its own class only when the code, prefix dropped, names a
// known class and the detail holds that element. Otherwise it raises ESoapServerFault with code
// and string.
const AnswerCase kAnswers[] = {
    {"plain result", Result("<Result xsi:type=\"xsd:string\">1.2.3.4</Result>"), "", "1.2.3.4"},
    {"entities and references",
     Result("<Result xsi:type=\"xsd:string\">a&amp;b &lt;c&gt; &quot;d&apos; &#233;&#x20AC; x&#13;\ny</Result>"),
     "", "a&b <c> \"d' \xC3\xA9\xE2\x82\xAC x\r\ny"},
    {"CDATA among text", Result("<Result>pre<![CDATA[<raw> & ]]>post</Result>"), "", "pre<raw> & post"},
    {"literal line ends normalised", Result("<Result>l1\r\nl2\rl3</Result>"), "", "l1\nl2\nl3"},
    {"blanks only", Result("<Result xsi:type=\"xsd:string\">   </Result>"), "", "   "},
    {"nil", Result("<Result xsi:nil=\"true\"/>"), "", ""},
    {"sent by reference",
     Envelope("<ns1:runQueryResponse><Result href=\"#id1\"/></ns1:runQueryResponse>"
              "<multiRef id=\"id1\" xsi:type=\"xsd:string\">by &amp; ref</multiRef>"),
     "", "by & ref"},
    {"reference to nothing", Result("<Result href=\"#id9\"/>"), "ESoapMessageError",
     "The server's answer refers to the missing element #id9"},
    {"default namespace",
     "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><r:x xmlns:r=\"urn:r\">"
     "<Result xmlns=\"\">v</Result></r:x></Body></Envelope>",
     "", "v"},
    {"entity declarations are not expanded",
     Envelope("<x><Result>&b;</Result></x>",
              "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"),
     "", "&b;"},
    {"fault of a known class",
     Fault("EAudioUploadError", "quota &lt;exceeded&gt;",
           "<detail><EAudioUploadError><Message>quota &lt;exceeded&gt;</Message></EAudioUploadError></detail>"),
     "EAudioUploadError", "quota <exceeded>"},
    {"fault of a known class, prefixed",
     Fault("e:EFileMoverError", "cannot move", "<detail><e:EFileMoverError xmlns:e=\"urn:e\"/></detail>"),
     "EFileMoverError", "cannot move"},
    {"fault of a known class without detail", Fault("EAudioUploadError", "quota", ""), "ESoapServerFault",
     "An exception of type EAudioUploadError was raised on the server: quota"},
    {"fault whose detail is another class",
     Fault("EAudioUploadError", "quota", "<detail><EFileMoverError/></detail>"), "ESoapServerFault",
     "An exception of type EAudioUploadError was raised on the server: quota"},
    {"fault of an unknown class with detail",
     Fault("EDatabaseError", "table locked", "<detail><EDatabaseError><Message>table locked</Message>"
                                             "</EDatabaseError></detail>"),
     "ESoapServerFault", "An exception of type EDatabaseError was raised on the server: table locked"},
    {"standard fault without detail", Fault("SOAP-ENV:Server", "boom &amp; bang", ""), "ESoapServerFault",
     "An exception of type SOAP-ENV:Server was raised on the server: boom & bang"},
    {"standard fault with a text detail", Fault("SOAP-ENV:Client", "bad", "<detail>why</detail>"),
     "ESoapServerFault", "An exception of type SOAP-ENV:Client was raised on the server: bad"},
    {"no part Result", Envelope("<ns1:getServerVersionResponse><return xsi:type=\"xsd:string\">1</return>"
                                "</ns1:getServerVersionResponse>"),
     "ESoapMessageError", "The server's answer getServerVersionResponse holds no part \"Result\" (it holds: return)"},
    {"no part at all", Envelope("<ns1:runQueryResponse/>"), "ESoapMessageError",
     "The server's answer runQueryResponse holds no part \"Result\" (it holds none)"},
    {"empty", "", "ESoapMessageError", "The server's answer is empty"},
    {"blank", " \r\n\t", "ESoapMessageError", "The server's answer is empty"},
    {"HTML page", "<html><body><h1>Error</h1></body></html>", "ESoapMessageError",
     "The server's answer is not a SOAP 1.1 envelope: its root element is <html> in the namespace \"\""},
    {"SOAP 1.2", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
     "ESoapMessageError",
     "The server's answer is not a SOAP 1.1 envelope: its root element is <e:Envelope> in the namespace "
     "\"http://www.w3.org/2003/05/soap-envelope\""},
    {"no Body",
     "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header/>"
     "</SOAP-ENV:Envelope>",
     "ESoapMessageError", "The server's SOAP answer has no Body"},
    {"Body in another namespace",
     "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:o=\"urn:o\">"
     "<o:Body><x><Result>1</Result></x></o:Body></SOAP-ENV:Envelope>",
     "ESoapMessageError", "The server's SOAP answer has no Body"},
    {"empty Body", Envelope(""), "ESoapMessageError", "The server's SOAP answer has an empty Body"},
};

// The identifier only fills the message; ReadResponse is what is tested. ReadString runs only if
// ReadResponse returns, so faults and unreadable answers reach the caller as exceptions.
std::string Outcome(const std::string& answer) {
  const TSoapMessage message("{00000000-0000-4000-8000-000000000000}");
  return message.ReadResponse(answer).ReadString("Result");
}

// For each row, either a result is read or an exception's dynamic class and message are compared.
// An exception not derived from Exception escapes the catch and fails the whole test.
TEST(SoapResponseTest, ReadsResultsAndRaisesFaultsAndUnreadableAnswers) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.name);
    try {
      const std::string result = Outcome(c.answer);
      // Fails, showing the value read, when a row expected an exception but a result came back.
      EXPECT_EQ(c.raised, "") << "read " << result;
      EXPECT_EQ(result, c.expected);
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.raised);
      EXPECT_EQ(e.Message(), c.expected);
    }
  }
}

// Malformed XML: the message says so and where; pugixml's own words follow.
TEST(SoapResponseTest, MalformedXmlIsAnErrorOfTheCall) {
  // Keeps only the first 200 bytes, leaving the document unfinished.
  const std::string cut = Result("<Result>1.0</Result>").substr(0, 200);
  // Also covered: plain text that is not markup, an unquoted attribute value, a mismatched end
  // tag, and a NUL byte. The NUL case gives its length of 8 so the \0 is kept in the string.
  const std::string cases[] = {cut, "OK\r\nJOB 12\r\n", Result("<Result a=1>x</Result>"),
                               Result("<Result>1</Reslut>"), std::string("<a>\0</a>", 8)};
  for (const std::string& answer : cases) {
    try {
      Outcome(answer);
      ADD_FAILURE() << "read: " << answer;
    } catch (const ESoapMessageError& e) {
      // rfind with start 0 matches only at the beginning, so the message must start with this
      // prefix.
      EXPECT_EQ(e.Message().rfind("The server's answer is not XML: ", 0), 0u) << e.Message();
      EXPECT_NE(e.Message().find(" at offset "), std::string::npos) << e.Message();
    }
  }
}

// Parsing trims the spaces around faultcode and keeps faultactor. A detail holding only text gives
// an empty detailClass and that text.
TEST(SoapResponseTest, FaultCarriesItsFieldsToTheCaller) {
  const std::string answer = Envelope(
      "<SOAP-ENV:Fault><faultcode> SOAP-ENV:Server </faultcode><faultstring>down</faultstring>"
      "<faultactor>urn:gate</faultactor><detail>maintenance until 6</detail></SOAP-ENV:Fault>");
  const TSoapAnswer parsed = ParseSoapAnswer(answer);
  ASSERT_TRUE(parsed.isFault);
  EXPECT_EQ(parsed.fault.faultCode, "SOAP-ENV:Server");
  EXPECT_EQ(parsed.fault.faultActor, "urn:gate");
  EXPECT_EQ(parsed.fault.detailClass, "");
  EXPECT_EQ(parsed.fault.detailText, "maintenance until 6");
  try {
    // A standard code raises ESoapServerFault carrying the whole fault record. The return inside
    // the catch means reaching ADD_FAILURE shows nothing was thrown.
    RaiseSoapFault(parsed.fault);
  } catch (const ESoapServerFault& e) {
    EXPECT_EQ(e.Fault().faultString, "down");
    EXPECT_EQ(e.Fault().detailText, "maintenance until 6");
    return;
  }
  ADD_FAILURE() << "no fault raised";
}

// Parts are kept as name and value pairs in document order, under their local names. The response
// name also loses its ns1 prefix.
TEST(SoapResponseTest, PartsKeepTheirOrderAndLocalNames) {
  const TSoapAnswer parsed = ParseSoapAnswer(
      Envelope("<ns1:xResponse><ns1:First>1</ns1:First><Result>2</Result><Last>3</Last></ns1:xResponse>"));
  ASSERT_FALSE(parsed.isFault);
  EXPECT_EQ(parsed.response.responseName, "xResponse");
  const std::vector<std::pair<std::string, std::string>> expected = {{"First", "1"}, {"Result", "2"}, {"Last", "3"}};
  EXPECT_EQ(parsed.response.parts, expected);
  EXPECT_TRUE(parsed.response.Has("Last"));
  // Has compares names case-sensitively.
  EXPECT_FALSE(parsed.response.Has("last"));
}

// Membership is exact and case-sensitive. An empty name, ESoapServerFault and a bare standard code
// such as "Server" are not known.
TEST(SoapFaultTest, KnowsTheSystemsExceptionClassesOnly) {
  for (const char* name : {"Exception", "EAudioUploadError", "EFileMoverError", "ELorvaConfigException",
                           "EZlibError", "ECompressionError", "EDecompressionError", "EConvertError"}) {
    EXPECT_TRUE(IsKnownExceptionClass(name)) << name;
  }
  for (const char* name : {"EDatabaseError", "eaudiouploaderror", "", "ESoapServerFault", "Server"}) {
    EXPECT_FALSE(IsKnownExceptionClass(name)) << name;
  }
}

}  // namespace
}  // namespace kld
