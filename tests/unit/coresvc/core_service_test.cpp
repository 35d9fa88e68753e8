// The core service proxy over a channel that records what it is handed and
// answers what the test queued: one request per call with the operation's
// shape, results read from "Result", faults and channel errors raised.

#include "coresvc/core_service.h"

#include <gtest/gtest.h>

#include <deque>
#include <pugixml.hpp>

#include "base/text_utils.h"
#include "coresvc/guid.h"
#include "platform/net_errors.h"

namespace kld {
namespace {

// Records each request before answering, so a call that fails on its answer still counts as sent;
// with no answer queued it throws EIdSocketError, which the tests use as a channel error.
class RecordingChannel : public ITransportChannel {
 public:
  std::string Dispatch(const TTransportRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) throw EIdSocketError("no answer queued");
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<TTransportRequest> requests;
  std::deque<std::string> answers;
};

// Wraps inner content in a SOAP envelope holding the operation's Response element in the ns1
// namespace, the shape the proxy reads answers from.
std::string Answer(const std::string& operation, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:ns1=\"urn:lorvaServiceLib-coreService\"><SOAP-ENV:Body><ns1:" +
         operation + "Response>" + inner + "</ns1:" + operation + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The operation element of a request and its parameters as (name, type, text).
struct SentCall {
  std::string operation, clientID;
  std::vector<std::vector<std::string>> params;
};

// Reads the request body with pugixml; elements are found by qualified name, so the test also pins
// the SOAP-ENV and HNS prefixes and the client ID header the proxy writes.
SentCall Parse(const TTransportRequest& request) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(request.body.c_str()));
  const pugi::xml_node envelope = document.child("SOAP-ENV:Envelope");
  const pugi::xml_node operation = envelope.child("SOAP-ENV:Body").first_child();
  SentCall sent{operation.name(), envelope.child("SOAP-ENV:Header").child("HNS:ROClientID").text().get(), {}};
  for (pugi::xml_node p : operation.children()) {
    sent.params.push_back({p.name(), p.attribute("xsi:type").value(), p.text().get()});
  }
  return sent;
}

// The proxy is made from a shared message and channel; the message supplies the client ID put into
// each request header.
class CoreServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<TSoapMessage> message = std::make_shared<TSoapMessage>();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  std::shared_ptr<IcoreService> service = CocoreService::Create(message, channel);
};

// Three answers are queued in call order. testUpload's answer has no Result, which it accepts, and
// "&amp;" in runQuery's Result comes back as "&". The 256 bytes cover every byte value, sent as
// base64Binary, and XML specials in string parameters survive the round trip. Each request is
// UTF-8 text/xml whose first header is the quoted SOAP action, namespace#operation.
TEST_F(CoreServiceTest, EachOperationSendsOneRequestOfItsShape) {
  channel->answers = {Answer("getServerVersion", "<Result xsi:type=\"xsd:string\">2.5.0.1</Result>"),
                      Answer("testUpload", "<return xsi:nil=\"true\"/>"),
                      Answer("runQuery", "<Result>rows: 3 &amp; more</Result>")};
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);

  EXPECT_EQ(service->getServerVersion(), "2.5.0.1");
  service->testUpload("t<1>", TROBinaryMemoryStream(bytes));
  EXPECT_EQ(service->runQuery("q&1", "a=1\r\nb=2"), "rows: 3 & more");

  ASSERT_EQ(channel->requests.size(), 3u);
  const SentCall version = Parse(channel->requests[0]);
  const SentCall upload = Parse(channel->requests[1]);
  const SentCall query = Parse(channel->requests[2]);
  EXPECT_EQ(version.operation, "NS1:getServerVersion");
  EXPECT_TRUE(version.params.empty());
  EXPECT_EQ(upload.operation, "NS1:testUpload");
  const std::vector<std::vector<std::string>> uploadParams = {{"testparam", "xsd:string", "t<1>"},
                                                              {"xStream", "xsd:base64Binary", Base64Encode(bytes)}};
  EXPECT_EQ(upload.params, uploadParams);
  EXPECT_EQ(query.operation, "NS1:runQuery");
  const std::vector<std::vector<std::string>> queryParams = {{"queryID", "xsd:string", "q&1"},
                                                             {"params", "xsd:string", "a=1\r\nb=2"}};
  EXPECT_EQ(query.params, queryParams);

  const char* operations[] = {"getServerVersion", "testUpload", "runQuery"};
  for (size_t i = 0; i < 3; ++i) {
    const TTransportRequest& r = channel->requests[i];
    EXPECT_EQ(r.contentType, "text/xml; charset=utf-8");
    EXPECT_EQ(r.headers.at(0).second, std::string("\"urn:lorvaServiceLib-coreService#") + operations[i] + "\"");
    EXPECT_EQ(Parse(r).clientID, message->ClientID());
  }
  EXPECT_TRUE(IsGuidText(message->ClientID())) << message->ClientID();
}

TEST_F(CoreServiceTest, ProxyNamesItsInterface) {
  EXPECT_EQ(dynamic_cast<TROProxy&>(*service).GetInterfaceName(), "coreService");
  EXPECT_EQ(dynamic_cast<TROProxy&>(*service).Message(), message);
}

// Answers are used in turn: a SOAP fault whose faultcode names EAudioUploadError is raised as that
// class; an answer with "return" in place of "Result" and a body that is not well-formed XML both
// raise ESoapMessageError. All three requests were still sent.
TEST_F(CoreServiceTest, FaultsAndUnreadableAnswersReachTheCaller) {
  channel->answers = {
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<SOAP-ENV:Fault><faultcode>EAudioUploadError</faultcode><faultstring>quota</faultstring>"
      "<detail><EAudioUploadError/></detail></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>",
      Answer("runQuery", "<return>x</return>"),
      "<html>busy</html"};
  EXPECT_THROW(service->runQuery("a", "b"), EAudioUploadError);
  EXPECT_THROW(service->getServerVersion(), ESoapMessageError);
  EXPECT_THROW(service->testUpload("", TROBinaryMemoryStream()), ESoapMessageError);
  EXPECT_EQ(channel->requests.size(), 3u);
}

// A channel error reaches the caller as thrown, message intact, and the proxy does not try again:
// one request only.
TEST_F(CoreServiceTest, ChannelErrorsPassUnchangedWithoutRetry) {
  try {
    service->getServerVersion();
    ADD_FAILURE() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "no answer queued");
  }
  EXPECT_EQ(channel->requests.size(), 1u);
}

// A NUL character cannot appear in XML text, so runQuery throws EConvertError while building the
// request, before the channel is called.
TEST_F(CoreServiceTest, ATextXmlCannotCarryIsRefusedBeforeAnythingIsSent) {
  EXPECT_THROW(service->runQuery(std::string("a\0b", 3), ""), EConvertError);
  EXPECT_TRUE(channel->requests.empty());
}

// The proxy holds shared references to the message and channel, so both live while any copy of the
// proxy does, even after the test drops its own pointers, and go with the last copy.
TEST(CocoreServiceTest, TheProxyKeepsMessageAndChannelAliveUntilItsLastReference) {
  auto message = std::make_shared<TSoapMessage>();
  auto channel = std::make_shared<RecordingChannel>();
  const std::weak_ptr<TSoapMessage> messageSeen = message;
  const std::weak_ptr<RecordingChannel> channelSeen = channel;
  std::shared_ptr<IcoreService> service = CocoreService::Create(message, channel);
  std::shared_ptr<IcoreService> second = service;
  message.reset();
  channel.reset();
  service.reset();
  EXPECT_FALSE(messageSeen.expired());
  second.reset();
  EXPECT_TRUE(messageSeen.expired());
  EXPECT_TRUE(channelSeen.expired());
}

// Create throws on a null message or a null channel.
TEST(CocoreServiceTest, RefusesAMissingMessageOrChannel) {
  EXPECT_THROW(CocoreService::Create(nullptr, std::make_shared<RecordingChannel>()), Exception);
  EXPECT_THROW(CocoreService::Create(std::make_shared<TSoapMessage>(), nullptr), Exception);
}

// New identifiers are braced and upper case; index 15 is the first digit of the third group, the
// version, and index 20 the first of the fourth, the variant, one of 8, 9, A or B. IsGuidText
// rejects a text one digit short, missing braces, a non-hex letter and a wrong separator, but
// accepts lower case.
TEST(GuidTest, NewIdentifiersAreVersion4GuidTextsAndDiffer) {
  std::vector<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = NewGuidText();
    ASSERT_TRUE(IsGuidText(id)) << id;
    EXPECT_EQ(id[15], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[20]), std::string::npos) << id;
    EXPECT_EQ(UpperCaseAscii(id), id);
    for (const std::string& other : seen) EXPECT_NE(id, other);
    seen.push_back(id);
  }
  for (const char* text : {"", "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F}", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",
                           "{0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FG}", "{0F1E2D3C+4B5A-4978-8695-A4B3C2D1E0F9}"}) {
    EXPECT_FALSE(IsGuidText(text)) << text;
  }
  EXPECT_TRUE(IsGuidText("{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}"));
}

}  // namespace
}  // namespace kld
