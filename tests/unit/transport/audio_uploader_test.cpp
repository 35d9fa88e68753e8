// The audio uploader against a loopback server: what it sends, the receipt
// and error mark it writes, and where the files end up.

#include "transport/audio_uploader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "base/exceptions.h"
#include "platform/service_test_support.h"
#include "support/fake_clock.h"
#include "support/fixed_machine.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "support/stop_when.h"
#include "support/test_system.h"
#include "transport/server_conn_module.h"

namespace kld {
namespace {

using test::HttpReply;
using test::LoopbackServer;
using test::EntryNames;
using test::ScratchFolder;
namespace fs = std::filesystem;

// The form field names of a multipart body, in order.
std::vector<std::string> FieldNames(const std::string& body) {
  // Captures the quoted name from each part's header; static, so the pattern is compiled once.
  static const std::regex kName("Content-Disposition: form-data; name=\"([^\"]*)\"");
  std::vector<std::string> names;
  // Every match is visited in body order, so a field sent twice appears twice.
  for (std::sregex_iterator it(body.begin(), body.end(), kName), end; it != end; ++it)
    names.push_back((*it)[1]);
  return names;
}

// The value of a text field of a multipart body.
std::string FieldValue(const std::string& body, const std::string& name) {
  const std::string marker = "name=\"" + name + "\"\r\n\r\n";
  const size_t start = body.find(marker);
  // A marker value distinct from any real one, so an absent field differs from an empty one.
  if (start == std::string::npos) return "<absent>";
  const size_t from = start + marker.size();
  // The value runs up to the next CRLF followed by the dashes that open a boundary line; when none
  // follows, substr takes the rest of the body.
  return body.substr(from, body.find("\r\n--------", from) - from);
}

// The entries of a folder, sorted.
class AudioUploaderTest : public ::testing::Test {
 protected:
  // Each test gets its own scratch folder with an outbox and a sent folder below it (both ending
  // in the native delimiter), a test clock fixed at one moment, and a module aimed at the loopback
  // server under /app with an account set.
  AudioUploaderTest()
      : outbox(folder / "OutBox/"), sent(folder / "SentFiles/"),
        clock(test::MakeTime(2026, 12, 8, 3, 50, 17, 0)) {
    fs::create_directories(outbox);
    module.SetServerURL(server.Url("/app"));
    module.SetUsername("ann");
    module.SetPassword("secret");
  }

  std::string Drop(const std::string& name, const std::string& content = "RIFF....WAVE") {
    // outbox already ends in the delimiter, so the name is appended directly; the folders of a
    // nested name are created first.
    const std::string path = outbox + test::NativePath(name);
    fs::create_directories(fs::path(path).parent_path());
    test::WriteBytes(path, content);
    return path;
  }

  void Upload(const std::string& path, const std::string& subFolder = "",
              const std::string& priority = "") {
    TaudioUploader uploader(&module, path, clock, machine);
    // The sent folder mirrors the sub folder and ends in the delimiter; with no sub folder the
    // file goes straight into sent.
    uploader.SentFolder = subFolder.empty() ? sent : sent + test::NativePath(subFolder + "/");
    uploader.SubFolder = test::NativePath(subFolder);
    uploader.Priority = priority;
    // Execute runs the whole upload on this thread, so its exceptions reach the test.
    uploader.Execute();
  }

  ScratchFolder folder;
  std::string outbox, sent;
  test::FakeClock clock;
  test::FixedMachine machine;
  LoopbackServer server;
  platform::test::RecordingEventLog eventLog;
  // Declared after eventLog so the reference it takes is to a constructed log.
  TserverConnModule module{eventLog};
};

// Each case gives a raw answer and either what ParseResponse returns after the OK line or the
// message it raises; the remaining lines come back ended by CRLF, e.g. OK, LF, 123, CR, abc gives
// 123 and abc each followed by CRLF.
TEST(AudioUploaderResponse, ParsesTheAnswerProtocol) {
  struct Case {
    std::string answer, remaining, error;
  };
  const Case cases[] = {
      {"OK", "", ""},
      {"OK\r\n", "", ""},
      {"OK\r\n123\r\nabc", "123\r\nabc\r\n", ""},
      {"OK\n123\rabc\r\n", "123\r\nabc\r\n", ""},
      {"ERROR\r\nquota exceeded\r\nmore", "", "quota exceeded"},
      {"ERROR", "", "Unspecified server side ERROR ocurred"},
      {"ok", "", "Unrecognized response from server:\rok\r\n"},
      {" OK\r\nx", "", "Unrecognized response from server:\r OK\r\nx\r\n"},
      {"", "", "Empty response from server"},
  };
  ScratchFolder folder;
  const std::string file = folder.Write("a.wav", "x");
  platform::test::RecordingEventLog eventLog;
  TserverConnModule module(eventLog);
  // Only ParseResponse is called, so this address is never contacted.
  module.SetServerURL("http://127.0.0.1:9/");
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 3, 50, 17)};
  const test::FixedMachine machine;
  TaudioUploader uploader(&module, file, clock, machine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    if (c.error.empty()) {
      EXPECT_EQ(uploader.ParseResponse(c.answer), c.remaining);
    } else {
      try {
        uploader.ParseResponse(c.answer);
        ADD_FAILURE() << "no exception";
      } catch (const EAudioUploadError& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
    // Every answer, accepted or refused, is kept as the last response.
    EXPECT_EQ(uploader.LastResponse(), c.answer);
  }
}

TEST(AudioUploaderCreate, AssertsItsPrerequisites) {
  ScratchFolder folder;
  platform::test::RecordingEventLog eventLog;
  TserverConnModule module(eventLog);
  module.SetServerURL("http://127.0.0.1:9/");
  test::FakeClock clock{test::MakeTime(2026, 12, 8, 3, 50, 17)};
  const test::FixedMachine machine;
  const std::string file = folder.Write("a.wav", "x");
  try {
    // A null module and a missing file each raise EAssertionFailed from the constructor; the
    // second message quotes the path.
    TaudioUploader uploader(nullptr, file, clock, machine);
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "ServerConnModule must be assigned (common/audioUploader, line 129)");
  }
  try {
    TaudioUploader uploader(&module, folder / "missing.wav", clock, machine);
    ADD_FAILURE() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Audiofile must exist (" + (folder / "missing.wav") +
                               ") (common/audioUploader, line 130)");
  }
}

TEST_F(AudioUploaderTest, SendsTheFormAndMovesEveryCompanion) {
  // A 1000-byte audio file, for which the form's MAX_FILE_SIZE below is 1001000.
  const std::string audio = Drop("2008/ann/Dict001.WAV", std::string(1000, 'a'));
  // The sidecar is the audio's name plus .meta; its elements become form fields with entities
  // decoded, an empty element sent as an empty value, and children of meta named meta[child].
  test::WriteBytes(audio + ".meta",
                  "<?xml version=\"1.0\"?><job a=\"1\"><worktype>letter &amp; memo</worktype>"
                  "<urgent/><meta><dept>cardio</dept><ward>3</ward></meta>"
                  "<priority>5</priority></job>");
  // Companions share the audio's stem with other extensions; all of them must move along, and the
  // .txt text becomes the obs field with CRLF line ends.
  test::WriteBytes(outbox + "2008/ann/Dict001.txt", "line one\nline two");
  test::WriteBytes(outbox + "2008/ann/Dict001.dat", "data");
  test::WriteBytes(outbox + "2008/ann/Dict001.meta", "stem meta");
  // The lines after OK in this reply end up in the receipt after the time stamp.
  server.EnqueueReply(HttpReply("200 OK", "OK\r\nJOB 17\r\nqueued"));

  // Priority 2 is configured, yet the sidecar's 5 is what the form carries.
  Upload(audio, "2008/ann", "2");

  const test::RecordedRequest request = server.LastRequest();
  EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")),
            "POST /app/svc.php/upload/audio HTTP/1.0");
  EXPECT_NE(request.head.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT "
                              "5.1; KLDUploader)\r\n"),
            std::string::npos);
  // The sidecar's non-empty priority replaces the configured one.
  EXPECT_EQ(FieldNames(request.body),
            (std::vector<std::string>{"MAX_FILE_SIZE", "file", "dummy", "_sendingpcdate", "pcname",
                                      "worktype", "urgent", "meta[dept]", "meta[ward]", "priority",
                                      "origfolder", "obs"}));
  EXPECT_EQ(FieldValue(request.body, "MAX_FILE_SIZE"), "1001000");
  // The send time is the clock's moment written as digits from the year down to the second.
  EXPECT_EQ(FieldValue(request.body, "_sendingpcdate"), "20261208035017");
  EXPECT_EQ(FieldValue(request.body, "pcname"), "WS042/Acme Ltd/WORKGROUP");
  EXPECT_EQ(FieldValue(request.body, "worktype"), "letter & memo");
  EXPECT_EQ(FieldValue(request.body, "urgent"), "");
  EXPECT_EQ(FieldValue(request.body, "priority"), "5");
  // origfolder is the sub folder written with a backslash.
  EXPECT_EQ(FieldValue(request.body, "origfolder"), "2008\\ann");
  EXPECT_EQ(FieldValue(request.body, "obs"), "line one\r\nline two\r\n");
  // The file part names the full audio path as filename and carries the raw bytes, closed by CRLF.
  EXPECT_NE(request.body.find("name=\"file\"; filename=\"" + audio + "\"\r\nContent-Type: "
                              "application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                              std::string(1000, 'a') + "\r\n"),
            std::string::npos);

  // The receipt is named after the audio with a lower-case extension (.WAV arrives as .wav) and
  // holds the send time and the lines after OK, each ended by CRLF.
  const std::string target = sent + test::NativePath("2008/ann/");
  EXPECT_EQ(test::ReadBytes(target + "Dict001.wav.sent"), "20261208035017\r\nJOB 17\r\nqueued\r\n");
  for (const char* name : {"Dict001.wav", "Dict001.wav.meta", "Dict001.txt", "Dict001.dat",
                           "Dict001.meta"})
    EXPECT_TRUE(fs::is_regular_file(target + name)) << name;
  // Every file left the outbox's sub folder.
  EXPECT_TRUE(fs::is_empty(outbox + "2008/ann"));
}

// A value is the whole text of its element, however the sidecar splits it.
TEST_F(AudioUploaderTest, SidecarValuesAreTheWholeTextOfTheirElements) {
  // CDATA is taken literally, comments vanish, the text of a nested element such as i is left out
  // of its parent, and &lt; is decoded only outside CDATA.
  const std::string audio = Drop("s.wav");
  test::WriteBytes(audio + ".meta",
                   "<job><a>one<![CDATA[<two> & ]]>three</a><b>x<!-- note -->y</b>"
                   "<c>p<i>inner</i>r</c><d><![CDATA[]]></d><e>&lt;<![CDATA[&lt;]]></e>"
                   "<meta><f>m<![CDATA[n]]>o</f></meta></job>");
  Upload(audio);
  const std::string body = server.LastRequest().body;
  EXPECT_EQ(FieldNames(body), (std::vector<std::string>{"MAX_FILE_SIZE", "file", "dummy",
                                                         "_sendingpcdate", "pcname", "a", "b", "c",
                                                         "d", "e", "meta[f]"}));
  const std::pair<const char*, const char*> cases[] = {
      {"a", "one<two> & three"}, {"b", "xy"}, {"c", "pr"}, {"d", ""}, {"e", "<&lt;"},
      {"meta[f]", "mno"}};
  for (const auto& [name, value] : cases) EXPECT_EQ(FieldValue(body, name), value) << name;
}

TEST_F(AudioUploaderTest, SendsTheConfiguredPriorityOnlyWhenTheSidecarHasNone) {
  struct Case {
    std::string sidecar, priority;
    std::vector<std::string> sentPriorities;
  };
  // Priority 0 or an empty one sends none; an empty sidecar priority is sent as empty and followed
  // by the configured one; an upper-case tag counts too.
  const Case cases[] = {
      {"", "2", {"2"}},
      {"", "0", {}},
      {"", "", {}},
      {"<j><priority>7</priority></j>", "2", {"7"}},
      {"<j><PRIORITY>7</PRIORITY></j>", "2", {"7"}},
      {"<j><priority></priority></j>", "2", {"", "2"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sidecar + " / " + c.priority);
    const std::string audio = Drop("p" + std::to_string(n++) + ".wav");
    if (!c.sidecar.empty()) test::WriteBytes(audio + ".meta", c.sidecar);
    Upload(audio, "", c.priority);
    const std::string body = server.LastRequest().body;
    std::vector<std::string> priorities;
    const std::vector<std::string> names = FieldNames(body);
    // from moves past each field found, so a second priority field is read from its own part and
    // not from the first.
    size_t from = 0;
    for (const auto& name : names) {
      if (name != "priority" && name != "PRIORITY") continue;
      const std::string marker = "name=\"" + name + "\"\r\n\r\n";
      const size_t at = body.find(marker, from) + marker.size();
      priorities.push_back(body.substr(at, body.find("\r\n", at) - at));
      from = at;
    }
    EXPECT_EQ(priorities, c.sentPriorities);
  }
}

TEST_F(AudioUploaderTest, RefusedAnswersLeaveTheFileWithAnErrorMark) {
  struct Case {
    std::string reply, errorClass, message, response;
  };
  // A 200 reply with an ERROR or empty answer raises EAudioUploadError and records the answer; any
  // other status raises the HTTP exception and records an empty response.
  const Case cases[] = {
      {HttpReply("200 OK", "ERROR\r\nquota exceeded\r\n"), "EAudioUploadError", "quota exceeded",
       "ERROR\r\nquota exceeded\r\n"},
      {HttpReply("200 OK", ""), "EAudioUploadError", "Empty response from server", ""},
      {HttpReply("500 Internal Server Error", "oops"), "EIdHTTPProtocolException",
       "HTTP/1.1 500 Internal Server Error", ""},
      {HttpReply("302 Found", "", "Location: http://elsewhere/\r\n"), "EIdHTTPProtocolException",
       "HTTP/1.1 302 Found", ""},
      // The account is set: a refused login whose page reads "OK" is still a
      // refusal.
      {HttpReply("401 Unauthorized", "OK\r\n"), "EIdHTTPProtocolException", "HTTP/1.1 401 Unauthorized", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // The failed upload leaves a.wav in place; the expectation below needs each case's mark to
    // replace the previous one.
    const std::string audio = Drop("a.wav");
    server.EnqueueReply(c.reply);
    try {
      Upload(audio);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ClassName(), c.errorClass);
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(fs::is_regular_file(audio));
    EXPECT_FALSE(fs::exists(audio + ".sent"));
    // The mark holds the class, the message, a dashed separator and the response, each line ended
    // by CRLF.
    EXPECT_EQ(test::ReadBytes(outbox + "a.err"),
              c.errorClass + "\r\n" + c.message + "\r\n----\r\n" + c.response + "\r\n");
  }
}

// The service stopping while the server is silent: the upload ends at once
// (not after the module's read limit, which would fail the test by an
// EIdReadTimeout) and leaves the outbox as it was.
TEST_F(AudioUploaderTest, AStopEndsTheUploadAndLeavesTheFileAsItWas) {
  std::stop_source stop;
  // The module watches this token; request_stop from the stopper's thread must end the silent
  // wait.
  module.SetStopToken(stop.get_token());
  const std::string audio = Drop("sub/a.wav", "RIFF....WAVE");
  test::WriteBytes(outbox + "sub/a.wav.meta", "<job><worktype>letter</worktype></job>");
  test::WriteBytes(outbox + "sub/a.txt", "call back");
  // The server takes the request and never answers it.
  server.Enqueue({test::Exchange::Mode::Silent, ""});
  {
    // The stop is asked for only once the server has the request, so the upload is already waiting
    // for the answer.
    test::StopWhen stopper([this] { return !server.Requests().empty(); }, [&stop] { stop.request_stop(); });
    EXPECT_THROW(Upload(audio, "sub"), EConnectionStopped);
  }
  // Leaving the block joined the stopper's thread, so the checks run after the stop.
  EXPECT_EQ(test::ReadBytes(audio), "RIFF....WAVE");
  std::vector<std::string> left;
  // Every file under the outbox, relative and with forward slashes, so the list compares alike on
  // each platform.
  for (const auto& entry : fs::recursive_directory_iterator(outbox))
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), outbox).generic_string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"sub/a.txt", "sub/a.wav", "sub/a.wav.meta"}));
  EXPECT_FALSE(fs::exists(sent + "sub/a.wav"));
  // The stop led to no second request.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(AudioUploaderTest, AFileWithAReceiptIsMovedWithoutSending) {
  const std::string audio = Drop("b.wav");
  // An existing receipt means already sent: no request is made and the receipt moves along
  // unchanged.
  test::WriteBytes(audio + ".sent", "20260101000000\r\n");
  Upload(audio);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(test::ReadBytes(sent + "b.wav.sent"), "20260101000000\r\n");
  EXPECT_TRUE(fs::is_regular_file(sent + "b.wav"));
  EXPECT_FALSE(fs::exists(audio));
}

// A receipt that cannot be written whole is not there at all: the file is
// not taken for sent, and no half-written receipt or temporary stays behind.
TEST_F(AudioUploaderTest, AReceiptIsCompleteOrAbsent) {
  const std::string audio = Drop("e.wav");
  // The 8000 bytes after OK push the receipt past the 4096-byte limit below.
  server.EnqueueReply(HttpReply("200 OK", "OK\r\n" + std::string(8000, 'j')));
  {
    // The limit ends with the block, before the checks that follow.
    const test::FileSizeLimit limit(4096);
    // Set() is false where no limit can be set, which ends the test here as failed.
    ASSERT_TRUE(limit.Set());
    try {
      Upload(audio);
      ADD_FAILURE() << "no exception";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + audio + ".sent\". File too large");
    }
  }
  // Only the error mark and the audio remain, with no receipt or temporary beside them.
  EXPECT_EQ(EntryNames(outbox), (std::vector<std::string>{"e.err", "e.wav"}));
  // rfind from position 0 checks that the mark starts with this text.
  EXPECT_EQ(test::ReadBytes(outbox + "e.err").rfind("EFCreateError\r\nCannot create file", 0), 0u);
}

TEST_F(AudioUploaderTest, NameCollisionsInTheSentFolderNeverOverwrite) {
  fs::create_directories(sent);
  // A name counts as taken when any file has its stem, so this .txt pushes the second copy past
  // the time-stamped name to _1 and the third to _2.
  test::WriteBytes(sent + "c.wav", "first");
  test::WriteBytes(sent + "c_20261208035017.txt", "earlier collision");

  Upload(Drop("c.wav", "second"));
  Upload(Drop("c.wav", "third"));

  EXPECT_EQ(test::ReadBytes(sent + "c.wav"), "first");
  EXPECT_EQ(test::ReadBytes(sent + "c_20261208035017_1.wav"), "second");
  EXPECT_TRUE(fs::is_regular_file(sent + "c_20261208035017_1.wav.sent"));
  EXPECT_EQ(test::ReadBytes(sent + "c_20261208035017_2.wav"), "third");
  EXPECT_EQ(test::ReadBytes(sent + "c_20261208035017.txt"), "earlier collision");
}

TEST_F(AudioUploaderTest, FolderAndSidecarProblemsFailBeforeSendingAndWithoutErrorMark) {
  // A regular file where a folder is needed makes the sent folder below it impossible to create.
  const std::string blocker = folder.Write("blocker", "a regular file");
  struct Case {
    std::string sentFolder, sidecar, message;
  };
  // No sent folder, a sent folder below a file, and a sidecar that does not parse; only the start
  // of each message is compared, since its end varies.
  const Case cases[] = {
      {"", "", "The folder \"Sent Files\" must be specified"},
      {blocker + test::NativePath("/sub/"), "",
       "Invalid or insuficcient permissions for \"Sent Files\" folder (" + blocker +
           test::NativePath("/sub/). Error EFCreateError:Cannot create file \"") + blocker +
           test::NativePath("/sub/audiouploader_")},
      {sent, "<job><unclosed></job>", "Error parsing .meta file (Exception, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string audio = Drop("d.wav");
    // Removes the sidecar the previous case may have written.
    fs::remove(audio + ".meta");
    if (!c.sidecar.empty()) test::WriteBytes(audio + ".meta", c.sidecar);
    TaudioUploader uploader(&module, audio, clock, machine);
    uploader.SentFolder = c.sentFolder;
    try {
      uploader.Execute();
      ADD_FAILURE() << "no exception";
    } catch (const EAudioUploadError& e) {
      EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message);
    }
    EXPECT_FALSE(fs::exists(outbox + "d.err"));
  }
  // No case reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kld
