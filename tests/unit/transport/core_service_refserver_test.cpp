// The core service proxy and its HTTP channel against the reference server's
// core service, which PHP's own SOAP extension answers: a SOAP server that
// none of us wrote reads our requests, and we read its answers and faults.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coresvc/core_service.h"
#include "support/scratch_folder.h"
#include "transport/http_client.h"
#include "transport/php_refserver.h"
#include "transport/soap_http_channel.h"

namespace kld {
namespace {

const char kVersion[] = "7.4.1.2 (reference)";

class CoreServiceRefserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PhpHasSoap()) << "php has no SOAP extension; scripts/install-deps installs php-soap";
    server = std::make_unique<test::PhpRefServer>(data.Path(), std::string("REFSERVER_CORE_VERSION=") + kVersion);
    ASSERT_TRUE(server->Ready()) << server->Log();
    channel->TargetURL = server->Url("/app/svc.php/") + "core";
    channel->Username = "user";
    channel->Password = "secret";
    channel->ReadTimeoutMs = 10000;
  }

  // The request record of the reference server, as JSON text.
  std::string Record(int seq) const {
    char name[32];
    std::snprintf(name, sizeof name, "requests/%06d.json", seq);
    return test::ReadBytes(data / name);
  }

  test::ScratchFolder data{"kld-core-refserver"};
  std::unique_ptr<test::PhpRefServer> server;
  std::shared_ptr<TSoapMessage> message = std::make_shared<TSoapMessage>();
  std::shared_ptr<TSoapHttpChannel> channel = std::make_shared<TSoapHttpChannel>();
  std::shared_ptr<IcoreService> service = CocoreService::Create(message, channel);
};

TEST_F(CoreServiceRefserverTest, TheThreeOperationsRoundTrip) {
  EXPECT_EQ(service->getServerVersion(), kVersion);

  std::string bytes;
  for (int round = 0; round < 1200; ++round) {
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>((i + round) & 0xFF);
  }
  const std::string testparam = "t<1> & \"two\"\r\nline\t\xC3\xA9\xE2\x82\xAC ";
  service->testUpload(testparam, TROBinaryMemoryStream(bytes));
  EXPECT_EQ(test::ReadBytes(data / "core/000002-xStream.bin"), bytes);
  EXPECT_EQ(test::ReadBytes(data / "core/000002-testparam.txt"), testparam);

  const std::string queryID = "q<&>'\"";
  const std::string params = "a=1\r\nb=\t2\rc=\xF0\x9F\x8E\x99]]>  ";
  EXPECT_EQ(service->runQuery(queryID, params), queryID + "|" + params);

  // One client identifier and the operation's SOAPAction in every request.
  const char* operations[] = {"getServerVersion", "testUpload", "runQuery"};
  for (int seq = 1; seq <= 3; ++seq) {
    const std::string record = Record(seq);
    EXPECT_NE(record.find("\"client_id\": \"" + message->ClientID() + "\""), std::string::npos) << record;
    EXPECT_NE(record.find(std::string("\"soap_action\": \"\\\"urn:lorvaServiceLib-coreService#") +
                          operations[seq - 1] + "\\\"\""),
              std::string::npos)
        << record;
  }
  EXPECT_FALSE(channel->Connected());  // PHP's server closes every connection
}

TEST_F(CoreServiceRefserverTest, EmptyTextAndStreamArriveEmpty) {
  service->testUpload("", TROBinaryMemoryStream());
  EXPECT_EQ(test::ReadBytes(data / "core/000001-xStream.bin"), "");
  EXPECT_EQ(test::ReadBytes(data / "core/000001-testparam.txt"), "");
  EXPECT_EQ(service->runQuery("", ""), "|");
}

TEST_F(CoreServiceRefserverTest, FaultsOfTheServerAreRaised) {
  server->Script(
      "{\"endpoint\": \"core\", \"fault\": {\"class\": \"EAudioUploadError\", \"string\": \"quota <exceeded> & more\"}},"
      "{\"endpoint\": \"core\", \"fault\": {\"string\": \"boom\", \"detail\": \"why\"}},"
      "{\"endpoint\": \"core\", \"fault\": {\"class\": \"EDatabaseError\", \"string\": \"table locked\"}}");
  try {
    service->runQuery("a", "b");
    ADD_FAILURE() << "no fault raised";
  } catch (const EAudioUploadError& e) {
    EXPECT_EQ(e.Message(), "quota <exceeded> & more");
  }
  try {
    service->testUpload("x", TROBinaryMemoryStream("y"));
    ADD_FAILURE() << "no fault raised";
  } catch (const ESoapServerFault& e) {
    EXPECT_EQ(e.Message(), "An exception of type SOAP-ENV:Server was raised on the server: boom");
    EXPECT_EQ(e.Fault().detailText, "why");
  }
  try {
    service->getServerVersion();
    ADD_FAILURE() << "no fault raised";
  } catch (const ESoapServerFault& e) {
    EXPECT_EQ(e.Message(), "An exception of type EDatabaseError was raised on the server: table locked");
    EXPECT_EQ(e.Fault().detailClass, "EDatabaseError");
  }
  EXPECT_EQ(service->getServerVersion(), kVersion);
}

TEST_F(CoreServiceRefserverTest, AnswersThatAreNoSoapAreErrorsOfTheCall) {
  server->Script(
      "{\"endpoint\": \"core\", \"body\": \"OK\\r\\nJOB 1\\r\\n\"},"
      "{\"endpoint\": \"core\", \"status\": 500, \"body\": \"<h1>Internal error</h1>\"},"
      "{\"endpoint\": \"core\", \"headers\": [[\"Content-Type\", \"text/xml\"]], \"body\": \"\"}");
  try {
    service->getServerVersion();
    ADD_FAILURE() << "text accepted";
  } catch (const ESoapMessageError& e) {
    EXPECT_EQ(e.Message().rfind("The server's answer is not XML: ", 0), 0u) << e.Message();
  }
  try {
    service->getServerVersion();
    ADD_FAILURE() << "error page accepted";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_EQ(e.ErrorMessage(), "<h1>Internal error</h1>");
  }
  try {
    service->runQuery("a", "b");
    ADD_FAILURE() << "empty answer accepted";
  } catch (const ESoapMessageError& e) {
    EXPECT_EQ(e.Message(), "The server's answer is empty");
  }
}

}  // namespace
}  // namespace kld
