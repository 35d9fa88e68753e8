// The service object on a platform of test doubles: a fake clock drives the
// timers of the main loop, fixed machine facts name the workstation, and a
// scratch folder holds the executable's place. Without a service start no
// connection module exists, so every selected file fails and shows up as one
// error entry: that gives the stability rule of the upload cycle, its stop
// check and the timers. Started against a loopback server, the service runs
// whole cycles that succeed. A second loopback server plays the update
// server and the error report server; the test runs the main thread's queue
// by hand, and a launcher that only records stands in for the updater.

#include "service/kld_uploader.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/app_info.h"
#include "common/file_utils.h"
#include "common/session_log.h"
#include "reporting/error_uploader.h"
#include "platform/process.h"
#include "platform/service_test_support.h"
#include "service/refusing_installer.h"
#include "support/fake_clock.h"
#include "support/fixed_machine.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "support/test_system.h"
#include "support/stop_when.h"
#include "transport/server_conn_module.h"
#include "transport/file_mover.h"
#include "support/wait_until.h"

namespace kld {
namespace {

using platform::test::RecordingEventLog;
using platform::test::RecordingStatusReporter;
using test::ScratchFolder;
using test::FakeClock;
using test::ReadBytes;
using test::WaitUntil;
using test::WriteBytes;
namespace fs = std::filesystem;

// The service never reaches the registry or the service installer; a call
// fails the test.
class RefusingRegistry : public platform::Registry {
 public:
  std::optional<platform::RegValue> ReadValue(platform::RegistryHive, const std::string&,
                                              const std::string&) override {
    return Refuse(std::optional<platform::RegValue>());
  }
  void OpenOrCreateKey(platform::RegistryHive, const std::string&) override { Refuse(0); }
  bool KeyExists(platform::RegistryHive, const std::string&) override { return Refuse(false); }
  std::vector<std::string> ValueNames(platform::RegistryHive, const std::string&) override {
    return Refuse(std::vector<std::string>());
  }
  std::vector<std::string> SubKeyNames(platform::RegistryHive, const std::string&) override {
    return Refuse(std::vector<std::string>());
  }
  std::string ReadText(platform::RegistryHive, const std::string&, const std::string&) override {
    return Refuse(std::string());
  }
  void WriteString(platform::RegistryHive, const std::string&, const std::string&,
                   const std::string&) override {
    Refuse(0);
  }

 private:
  template <typename T>
  static T Refuse(T empty) {
    ADD_FAILURE() << "the service reached for the registry";
    return empty;
  }
};

using test::RefusingInstaller;

// Records the updater's starts. A first run "ends" at once, unless the test
// says it hangs: then it lasts until the stop.
class RecordingLauncher : public platform::ProgramLauncher {
 public:
  bool RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds,
                  std::stop_token stop) override {
    Record("run " + argv.at(0));
    if (!hangs) return true;
    std::mutex lock;
    std::unique_lock guard(lock);
    std::condition_variable_any().wait(guard, stop, [] { return false; });
    return false;
  }
  void ShellOpen(const std::string& program, const std::string& params) override {
    Record("open " + program + " " + params);
  }
  std::vector<std::string> Calls() {
    const std::lock_guard guard(FLock);
    return FCalls;
  }

  std::atomic<bool> hangs{false};

 private:
  void Record(const std::string& call) {
    const std::lock_guard guard(FLock);
    FCalls.push_back(call);
  }
  std::mutex FLock;
  std::vector<std::string> FCalls;
};

// Runs, as it goes, what the worker threads handed the main thread after the
// service object went (the error uploader's end), so no test leaves the
// uploader marked as running.
struct QueueDrain {
  platform::MainThreadQueue& queue;
  ~QueueDrain() { queue.RunPendingTasks(); }
};

// The platform bundle of the tests, a session log in the scratch folder, and
// the service object made on them (ServiceCreate has run).
class ServiceTestBase : public ::testing::Test {
 protected:
  ServiceTestBase() {
    SessionLog().BeginLogSession(clock, platform.roots.executablePath);
    SetStampLines(false);
    service.ServiceCreate();
  }
  ~ServiceTestBase() override { EndLogSession(); }

  std::string Log() const { return ReadBytes(folder / "logs/klduploader.qlog"); }
  // The given seconds pass.
  void Advance(double seconds) { clock.Advance(seconds); }
  // The wall clock is set by the given seconds (negative: back); no time
  // passes.
  void StepWallClock(double seconds) { clock.Set(clock.Now() + seconds * kOneSecond); }
  // The report files waiting in the "logs" folder.
  std::vector<std::string> PendingReports() const {
    std::vector<std::string> names;
    if (!fs::is_directory(folder / "logs")) return names;
    for (const auto& entry : fs::directory_iterator(folder / "logs"))
      if (entry.path().extension() == ".qberror") names.push_back(entry.path().filename().string());
    return names;
  }
  // Plays the main thread: runs what the worker threads hand it until
  // done() holds.
  void RunMainQueueUntil(const std::function<bool()>& done, const std::string& what) {
    WaitUntil([&] {
      mainQueue.RunPendingTasks();
      return done();
    }, what);
  }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  ScratchFolder folder;
  FakeClock clock{test::MakeTime(2026, 12, 8, 9, 0, 0, 0)};
  test::FixedMachine machine;
  RecordingEventLog events;
  RecordingStatusReporter status;
  RefusingRegistry registry;
  RefusingInstaller installer;
  platform::MainThreadQueue mainQueue;
  QueueDrain drain{mainQueue};
  RecordingLauncher launcher;
  // The update server and the error report server.
  test::LoopbackServer reportServer;
  const platform::Platform platform{clock,
                                    machine,
                                    events,
                                    status,
                                    registry,
                                    installer,
                                    platform::FileSystemRoots{folder / "klduploader"},
                                    mainQueue,
                                    launcher,
                                    {reportServer.Url("/webupdate.php3?"),
                                     reportServer.Url("/errorreport.php?id=")}};
  TKLDUploader service{platform};
};

// Folders set, no service start: uploads fail for want of a module.
class KLDUploaderTest : public ServiceTestBase {
 protected:
  KLDUploaderTest() : outbox(folder / "out/") {
    service.SetOriginFolder(folder / "out");
    service.SetTargetFolder(folder / "sent");
  }

  // The files the cycles tried to upload, in order.
  std::vector<std::string> Attempts() const {
    std::vector<std::string> paths;
    const std::string prefix = "Uploading:";
    for (const auto& entry : events.Entries())
      if (entry.text.rfind(prefix, 0) == 0)
        paths.push_back(entry.text.substr(prefix.size(), entry.text.find(": ERROR") - prefix.size()));
    return paths;
  }

  std::string outbox;
};

TEST(KLDUploaderAudioFiles, RecognisesTheSixExtensionsInAnyCase) {
  const std::pair<std::string, bool> cases[] = {
      {"/o/a.wav", true},   {"/o/b.WAV", true},        {"/o/c.Dss", true},
      {"/o/d.mp3", true},   {"/o/e.wma", true},        {"/o/f.ds2", true},
      {"/o/g.ogg", true},   {"/o/x/h.dss", true},      {"/o/d.wav.tmp", false},
      {"/o/e.meta", false}, {"/o/f.hbeat", false},     {"/o/a.wav.sent", false},
      {"/o/wav", false},    {"/o/a.wav.meta", false},
  };
  for (const auto& [path, audio] : cases)
    EXPECT_EQ(TKLDUploader::IsAudioFile(test::NativePath(path)), audio) << path;
}

// The extension test gives the answer of matching the six masks against the
// whole path, letter case aside, also for names that are easy to get wrong.
TEST(KLDUploaderAudioFiles, TheExtensionTestAnswersAsTheMasksDo) {
  const std::pair<std::string, bool> cases[] = {
      {"/o/.wav", true},           {"/o/..wav", true},          {"/o/a..WaV", true},
      {"/o/a.wav.", false},        {"/o/a.wav ", false},        {"/o/a. wav", false},
      {"/o/a.wa", false},          {"/o/a.wavx", false},        {"/o/a.wav/b", false},
      {"/o/x.wav/", false},        {"/o.wav/b", false},         {"/o/wav/a", false},
      {"/o/awav", false},          {"a.wav", true},             {".wav", true},
      {"wav", false},              {"", false},                 {"/", false},
      {"/o/Ã©.wav", true},   {"/o/Ã.wav", true},       {"/o/a.wÃ¡v", false},
      {"/o/Ã©.WÃV", false},                        {"/o/a*.wav", true},
      {"/o/a?.mp3", true},         {"/o/a.w?v", false},         {"/o/a.*", false},
      {"/o/a.MP3", true},          {"/o/a.mP3", true},          {"/o/a.Ds2", true},
      {"/o/a.dS2", true},          {"/o/a.ds22", false},        {"/o/a.ds", false},
      {"/o/a.OGG", true},          {"/o/a.oGg.ogg", true},      {"/o/a.DSS.sent", false},
      {"/o/a.wma	", false},       {"/o/a.wmÃ¡", false},  {"/o/a.dss.dss", true},
  };
  for (const auto& [path, audio] : cases) {
    bool byMasks = false;
    for (const char* mask : kAudioMasks) byMasks = byMasks || MatchFileMask(path, mask, false);
    EXPECT_EQ(byMasks, audio) << "masks: " << path;
    EXPECT_EQ(TKLDUploader::IsAudioFile(path), audio) << path;
  }
}

TEST(KLDUploaderFileId, IsLocalWriteTimePathAndSize) {
  ScratchFolder folder;
  const std::string path = folder.Write("a.wav", std::string(1024, 'x'));
  const time_t written = 1204722429;  // a moment in March 2008
  ASSERT_TRUE(test::SetLastWriteTime(path, written));
  const tm local = test::LocalTimeOf(written);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  EXPECT_EQ(TKLDUploader::MakeFileId(path), std::string(stamp) + path + "1024");
}

TEST_F(KLDUploaderTest, FoldersAreNormalisedCreatedAndLogged) {
  EXPECT_EQ(service.OriginFolder(), folder / "out/");
  EXPECT_EQ(service.TargetFolder(), folder / "sent/");
  EXPECT_TRUE(fs::is_directory(folder / "sent"));
  service.SetOriginFolder(folder.Path() + test::NativePath("/deep//er/out"));
  EXPECT_EQ(service.OriginFolder(), folder.Path() + test::NativePath("/deep/er/out/"));
  EXPECT_NE(Log().find("Origin folder is : " + folder.Path() + test::NativePath("/deep/er/out/") +
                       "\r\n"),
            std::string::npos);
  const std::string blocker = folder.Write("blocker", "file");
  try {
    service.SetTargetFolder(blocker + test::NativePath("/sent"));
    ADD_FAILURE() << "no exception";
  } catch (const EFileMoverError& e) {
    EXPECT_EQ(e.Message().rfind("Invalid or forbidden access to \"KLDUploader::TargetFolder "
                                "(sentfiles)\" folder (" + blocker + test::NativePath("/sent/") +
                                    "). Error EFCreateError:",
                                0),
              0u)
        << e.Message();
  }
}

TEST_F(KLDUploaderTest, AFileIsTakenInTheSecondCycleThatSeesItUnchanged) {
  WriteBytes(outbox + "a.wav", "audio");
  fs::create_directories(outbox + test::NativePath("x/y"));
  WriteBytes(outbox + test::NativePath("x/y/g.mp3"), "audio");
  WriteBytes(outbox + "a.wav.meta", "<job/>");
  WriteBytes(outbox + "note.txt", "text");

  service.doProcess();
  EXPECT_TRUE(Attempts().empty());
  EXPECT_EQ(service.SeenFiles().size(), 2u);

  service.doProcess();
  std::vector<std::string> attempts = Attempts();
  std::sort(attempts.begin(), attempts.end());
  EXPECT_EQ(attempts, (std::vector<std::string>{outbox + "a.wav", outbox + test::NativePath("x/y/g.mp3")}));
  EXPECT_NE(Log().find("Uploading a.wav:...\r\n  Size 5 bytes\r\n"), std::string::npos);
  // The failure is reported, and the closing line follows all the same.
  EXPECT_NE(Log().find("An error ocurred in: Uploading:" + outbox + "a.wav\r\n"), std::string::npos);
  EXPECT_NE(Log().find("Uploading a.wav: OK\r\n"), std::string::npos);
  EXPECT_EQ(events.Entries().front().text,
            "Uploading:" + Attempts().front() +
                ": ERROR EAssertionFailed: ServerConnModule must be assigned "
                "(common/audioUploader, line 129)");

  // Unchanged and unmarked, a failed file is tried again in every cycle.
  service.doProcess();
  EXPECT_EQ(Attempts().size(), 4u);
}

TEST_F(KLDUploaderTest, AGrowingFileWaitsUntilItStopsChanging) {
  WriteBytes(outbox + "b.wav", "a");
  service.doProcess();
  WriteBytes(outbox + "b.wav", "ab");
  service.doProcess();
  EXPECT_TRUE(Attempts().empty());
  service.doProcess();
  EXPECT_EQ(Attempts(), std::vector<std::string>{outbox + "b.wav"});
}

// A file with a receipt is never uploaded again; once it is stable the
// cycle hands it over to be moved (here the move fails for want of a
// connection module, and says so in every cycle).
TEST_F(KLDUploaderTest, AFileWithAReceiptIsNotUploadedButMovedOnceStable) {
  WriteBytes(outbox + "a.wav", "audio");
  WriteBytes(outbox + "a.wav.sent", "20260101000000\r\n");
  service.doProcess();
  EXPECT_TRUE(events.Entries().empty());
  EXPECT_EQ(service.SeenFiles().size(), 1u);
  service.doProcess();
  service.doProcess();
  EXPECT_TRUE(Attempts().empty());
  ASSERT_EQ(events.Entries().size(), 2u);
  for (const auto& entry : events.Entries())
    EXPECT_EQ(entry.text, "Moving:" + outbox + "a.wav: ERROR EAssertionFailed: ServerConnModule "
                          "must be assigned (common/audioUploader, line 129)");
  EXPECT_EQ(Count("Moving a.wav (sent previously):...\r\n"), 2u);
  EXPECT_EQ(Count("Uploading a.wav"), 0u);
  EXPECT_EQ(Count("Moving a.wav: OK"), 0u);
}

TEST_F(KLDUploaderTest, AnEmptyOrMissingOutboxEndsTheCycleQuietly) {
  WriteBytes(outbox + "a.wav", "audio");
  service.doProcess();
  fs::remove_all(outbox);
  EXPECT_NO_THROW(service.doProcess());
  EXPECT_TRUE(service.SeenFiles().empty());
  EXPECT_TRUE(Attempts().empty());
}

TEST_F(KLDUploaderTest, AStopRequestEndsTheTransferAfterTheCurrentFile) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteBytes(outbox + name, "audio");
  service.doProcess();
  service.QueueControl(platform::ControlCode::Stop);
  service.doProcess();
  EXPECT_EQ(Attempts().size(), 1u);
  EXPECT_TRUE(service.StopRequested());
  const std::string log = Log();
  EXPECT_NE(log.find(": OK\r\nService termination requested\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Service termination requested"), log.rfind("Service termination requested"));
}

TEST_F(KLDUploaderTest, TimersFireOnTheirPeriods) {
  auto count = [this](const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  WriteBytes(outbox + "a.wav", "audio");

  Advance(0.4);
  service.RunPass();  // first pass: upload cycle and heartbeat, no update check yet
  EXPECT_EQ(service.SeenFiles().size(), 1u);
  EXPECT_EQ(count("Uploading heartbeats..."), 1u);
  // Without a connection module the heartbeat upload fails; that goes to
  // the session log only.
  EXPECT_EQ(count("An error ocurred in: erro?"), 1u);
  EXPECT_EQ(count("Checking for new versions"), 0u);

  Advance(10);
  service.RunPass();  // exactly ten seconds later: not due yet
  EXPECT_TRUE(Attempts().empty());
  Advance(0.4);
  service.RunPass();
  EXPECT_EQ(Attempts().size(), 1u);

  Advance(5 * 60 - 10.8);  // five minutes after the service object was made
  service.RunPass();
  EXPECT_EQ(count("Checking for new versions"), 0u);
  Advance(0.4);
  service.RunPass();
  EXPECT_EQ(count("Checking for new versions"), 1u);
  EXPECT_EQ(count("Uploading heartbeats..."), 1u);
  // The check's answer (none that names a version) reaches the main thread.
  RunMainQueueUntil([&] { return count("Newest version is UNKNOWN") == 1; }, "the first answer");

  Advance(25 * 60);
  service.RunPass();
  EXPECT_EQ(count("Uploading heartbeats..."), 2u);
  EXPECT_EQ(count("Checking for new versions"), 1u);
  Advance(60 * 60);
  service.RunPass();
  EXPECT_EQ(count("Checking for new versions"), 2u);
  RunMainQueueUntil([&] { return count("Newest version is UNKNOWN") == 2; }, "the second answer");
  // No heartbeat failure reached the system log.
  for (const auto& entry : events.Entries()) EXPECT_EQ(entry.text.find("erro?"), std::string::npos);
}

// The timers measure time that passed, not the wall clock: set back by an
// hour it does not hold the uploads and heartbeats up for that hour; set
// forward it does not make them fire early.
TEST_F(KLDUploaderTest, SettingTheWallClockNeitherHoldsUpNorHastensTheTimers) {
  WriteBytes(outbox + "a.wav", "audio");
  Advance(0.4);
  service.RunPass();  // the first cycle sees the file; the first heartbeat
  ASSERT_EQ(Count("Uploading heartbeats..."), 1u);

  StepWallClock(-60 * 60);
  Advance(10.4);
  service.RunPass();
  EXPECT_EQ(Attempts().size(), 1u);
  Advance(25 * 60 - 10);
  service.RunPass();
  EXPECT_EQ(Attempts().size(), 2u);
  EXPECT_EQ(Count("Uploading heartbeats..."), 2u);
  EXPECT_EQ(Count("Checking for new versions"), 1u);

  StepWallClock(2 * 60 * 60);
  service.RunPass();
  EXPECT_EQ(Attempts().size(), 2u);
  EXPECT_EQ(Count("Uploading heartbeats..."), 2u);
  EXPECT_EQ(Count("Checking for new versions"), 1u);
  RunMainQueueUntil([&] { return Count("Newest version is UNKNOWN") == 1; }, "the check's answer");
}

// Started against a loopback server from a configuration file beside the
// executable's place; the outbox and the sent folder are the default ones.
class KLDUploaderStartedTest : public ServiceTestBase {
 protected:
  KLDUploaderStartedTest() {
    folder.Write("klduploader.config", "<configuration><serverurl>" + server.Url("/app") +
                                           "</serverurl><priority>3</priority></configuration>");
    UpdateAppInfo([](TAppInfo& info) {
      info.AppVersion = "1.2.3.4";
      info.AppExeName = "klduploader";
      info.AppId = "vodizedazadad2";
    });
    bool started = true;
    service.ServiceStart(started);
    EXPECT_TRUE(started) << Log();
  }
  ~KLDUploaderStartedTest() override { FreeAppInfo(); }

  static std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }
  // The text of a form field, as the multipart body carries it.
  static std::string Part(const std::string& name, const std::string& value) {
    return "name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }

  test::LoopbackServer server;
  const std::string outbox = folder / "OutBox/";
  const std::string sent = folder / "SentFiles/";
};

TEST_F(KLDUploaderStartedTest, AStableFileIsUploadedReceiptedAndMoved) {
  EXPECT_EQ(service.OriginFolder(), outbox);
  EXPECT_EQ(service.TargetFolder(), sent);
  WriteBytes(outbox + "a.wav", "RIFF....WAVE");
  WriteBytes(outbox + "a.txt", "call back");

  // The first pass records the new file and does the heartbeat.
  Advance(0.4);
  service.RunPass();
  EXPECT_EQ(service.SeenFiles().size(), 1u);
  ASSERT_EQ(server.Requests().size(), 1u);
  const test::RecordedRequest heartbeat = server.Requests()[0];
  EXPECT_EQ(FirstLine(heartbeat.head), "POST /app/heartbeat.php HTTP/1.0");
  EXPECT_NE(heartbeat.body.find(
                Part("h0", "version=1.2.3.4&exe=klduploader&pcname=WS042/Acme Ltd/WORKGROUP")),
            std::string::npos);
  EXPECT_NE(heartbeat.body.find(Part("hc", "1")), std::string::npos);
  EXPECT_FALSE(fs::exists(outbox + "vodizedazadad2_pc_WS042.hbeat"));
  EXPECT_TRUE(fs::exists(outbox + "a.wav"));

  // Ten seconds later the unchanged file goes.
  server.EnqueueReply(test::HttpReply("200 OK", "OK\r\nJOB 17"));
  Advance(10.4);
  service.RunPass();
  ASSERT_EQ(server.Requests().size(), 2u);
  const test::RecordedRequest upload = server.Requests()[1];
  EXPECT_EQ(FirstLine(upload.head), "POST /app/svc.php/upload/audio HTTP/1.0");
  EXPECT_NE(upload.body.find(Part("_sendingpcdate", "20261208090010")), std::string::npos);
  EXPECT_NE(upload.body.find(Part("pcname", "WS042/Acme Ltd/WORKGROUP")), std::string::npos);
  EXPECT_NE(upload.body.find(Part("priority", "3")), std::string::npos);
  EXPECT_NE(upload.body.find(Part("obs", "call back\r\n")), std::string::npos);
  EXPECT_EQ(ReadBytes(sent + "a.wav.sent"), "20261208090010\r\nJOB 17\r\n");
  EXPECT_EQ(ReadBytes(sent + "a.wav"), "RIFF....WAVE");
  EXPECT_EQ(ReadBytes(sent + "a.txt"), "call back");
  EXPECT_TRUE(fs::is_empty(outbox));
  const std::string log = Log();
  EXPECT_NE(log.find("Uploading a.wav:...\r\n  Size 12 bytes\r\n"), std::string::npos);
  EXPECT_NE(log.find("Uploading a.wav: OK\r\n"), std::string::npos);
  EXPECT_EQ(log.find("--- EXCEPTION ---"), std::string::npos);
  EXPECT_TRUE(events.Entries().empty());

  // The next cycle finds nothing more to send, and the heartbeat is not due.
  Advance(10.4);
  service.RunPass();
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_TRUE(service.SeenFiles().empty());
}

// A run that ended while it wrote a receipt left the receipt's temporary
// beside the audio file. The next cycle's listing clears away every such
// temporary of an audio file's receipt, the file itself is sent again, and
// nothing of the dictation stays in the outbox; other names stay.
TEST_F(KLDUploaderStartedTest, ReceiptTemporariesLeftByAnEndedRunAreClearedAway) {
  WriteBytes(outbox + "h.wav", "RIFF....WAVE");
  WriteBytes(outbox + "h.wav.sent.Xy12Zw", "2026120803");
  fs::create_directories(outbox + "sub");
  WriteBytes(outbox + "sub/gone.WAV.sent.Ab12Cd", "2026120803");
  const std::vector<std::string> kept = {"h.txt.sent.Xy12Zw", "h.wav.sent.Xy12Z", "h.wav.sent.Xy12Zw.bak",
                                         "notes.sent.Xy12Zw"};
  for (const std::string& name : kept) WriteBytes(outbox + name, "mine");
  Advance(0.4);
  service.RunPass();  // sees the file, clears the temporaries, sends the heartbeat
  EXPECT_FALSE(fs::exists(outbox + "h.wav.sent.Xy12Zw"));
  EXPECT_FALSE(fs::exists(outbox + "sub/gone.WAV.sent.Ab12Cd"));
  server.EnqueueReply(test::HttpReply("200 OK", "OK\r\nJOB 17"));
  Advance(10.4);
  service.RunPass();  // uploads and moves
  EXPECT_EQ(ReadBytes(sent + "h.wav"), "RIFF....WAVE");
  EXPECT_EQ(ReadBytes(sent + "h.wav.sent"), "20261208090010\r\nJOB 17\r\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(outbox))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(events.Entries().empty());
}

// The receipt is written, the move fails (a folder in the sent folder holds
// the file's name): the file stays with its receipt, and the following
// cycles finish the move, without sending it again, once the way is clear.
TEST_F(KLDUploaderStartedTest, AFileLeftWithItsReceiptIsMovedByALaterCycle) {
  WriteBytes(outbox + "a.wav", "RIFF....WAVE");
  WriteBytes(outbox + "a.txt", "call back");
  fs::create_directories(sent + "a.wav/a.wav/blocker");
  Advance(0.4);
  service.RunPass();  // sees the file, sends the heartbeat
  server.EnqueueReply(test::HttpReply("200 OK", "OK\r\nJOB 17"));
  Advance(10.4);
  service.RunPass();  // uploads; the move fails
  ASSERT_EQ(server.Requests().size(), 2u);
  ASSERT_EQ(events.Entries().size(), 1u);
  EXPECT_EQ(events.Entries()[0].text.rfind("Uploading:" + outbox + "a.wav: ERROR EAssertionFailed: "
                                           "Failed to move \"" + outbox + "a.wav\"", 0),
            0u)
      << events.Entries()[0].text;
  EXPECT_EQ(ReadBytes(outbox + "a.wav.sent"), "20261208090010\r\nJOB 17\r\n");

  Advance(10.4);
  service.RunPass();  // the move fails again, and is reported again
  ASSERT_EQ(events.Entries().size(), 2u);
  EXPECT_EQ(events.Entries()[1].text.rfind("Moving:" + outbox + "a.wav: ERROR EAssertionFailed: "
                                           "Failed to move \"" + outbox + "a.wav\"", 0),
            0u)
      << events.Entries()[1].text;

  fs::remove_all(sent + "a.wav");
  Advance(10.4);
  service.RunPass();
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(events.Entries().size(), 2u);
  EXPECT_EQ(ReadBytes(sent + "a.wav"), "RIFF....WAVE");
  EXPECT_EQ(ReadBytes(sent + "a.wav.sent"), "20261208090010\r\nJOB 17\r\n");
  EXPECT_EQ(ReadBytes(sent + "a.txt"), "call back");
  EXPECT_TRUE(fs::is_regular_file(sent + "a.err"));
  EXPECT_TRUE(fs::is_empty(outbox));
  const std::string log = Log();
  EXPECT_EQ(Count("Uploading a.wav:...\r\n"), 1u);
  EXPECT_EQ(Count("Moving a.wav (sent previously):...\r\n"), 2u);
  EXPECT_NE(log.find("The file was sent previously\r\n"), std::string::npos);
  EXPECT_EQ(Count("Moving a.wav: OK\r\n"), 1u);
  EXPECT_GT(log.rfind("Moving a.wav: OK"), log.rfind("--- EXCEPTION ---"));
}

// A stop queued from another thread, as the control dispatcher does, while
// the upload waits for a server that never answers: the upload ends at once
// (a wait that went on would run into the 90 s read limit, and the test
// would fail by the error it reports), the file stays as it was, and the
// cycle says why, with no failure reported.
TEST_F(KLDUploaderStartedTest, AStopEndsAnUploadThatWaitsForASilentServer) {
  WriteBytes(outbox + "a.wav", "RIFF....WAVE");
  WriteBytes(outbox + "b.wav", "RIFF....WAVE");
  Advance(0.4);
  service.RunPass();  // sees the files, sends the heartbeat
  ASSERT_EQ(server.Requests().size(), 1u);
  server.Enqueue({test::Exchange::Mode::Silent, ""});
  Advance(10.4);
  {
    test::StopWhen stopper([this] { return server.Requests().size() == 2; },
                           [this] { service.QueueControl(platform::ControlCode::Stop); });
    service.RunPass();
  }
  EXPECT_TRUE(service.StopRequested());
  ASSERT_EQ(server.Requests().size(), 2u);  // the second file was not tried
  const std::string log = Log();
  const std::string first = server.Requests()[1].body.find("a.wav\"") != std::string::npos ? "a.wav" : "b.wav";
  EXPECT_NE(log.find("Uploading " + first + ": interrupted by the service stop\r\nService termination requested\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(": OK\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("--- EXCEPTION ---"), std::string::npos) << log;
  EXPECT_TRUE(events.Entries().empty());
  EXPECT_TRUE(PendingReports().empty());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(outbox)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(ReadBytes(outbox + first), "RIFF....WAVE");
  EXPECT_TRUE(fs::is_empty(sent));
}

// The same for the heartbeat of the first pass, whose failures are traced
// only: the trace tells the stop from the read limit.
TEST_F(KLDUploaderStartedTest, AStopEndsAHeartbeatThatWaitsForASilentServer) {
  service.ConnModule()->SetDebug(true);
  server.Enqueue({test::Exchange::Mode::Silent, ""});
  Advance(0.4);
  {
    test::StopWhen stopper([this] { return server.Requests().size() == 1; },
                           [this] { service.QueueControl(platform::ControlCode::Stop); });
    service.RunPass();
  }
  EXPECT_TRUE(service.StopRequested());
  EXPECT_EQ(Count("Uploading heartbeats..."), 1u);
  EXPECT_EQ(Count("[TCPDBG] Error EConnectionStopped:"), 1u) << Log();
  EXPECT_EQ(Count("--- EXCEPTION ---"), 0u);
  EXPECT_TRUE(events.Entries().empty());
}

// The application information of a running service, and an outbox, with no
// service start: failures, update checks and their answers.
class KLDUploaderReportingTest : public KLDUploaderTest {
 protected:
  KLDUploaderReportingTest() {
    UpdateAppInfo([](TAppInfo& info) {
      info.AppCode = "???";
      info.AppVersion = "1.2.3.4";
      info.AppExeName = "klduploader";
      info.AppId = "vodizedazadad2";
    });
  }
  ~KLDUploaderReportingTest() override { FreeAppInfo(); }
};

TEST_F(KLDUploaderReportingTest, AReportedFailureIsWrittenSentAndThenLeavesTheLogsFolder) {
  service.ReportException(Exception("Upload failed <now>"), "Uploading:/out/a.wav");
  WaitUntil([&] { return reportServer.Requests().size() == 1; }, "the report's upload");
  const test::RecordedRequest post = reportServer.Requests()[0];
  EXPECT_EQ(0u, post.head.rfind("POST /errorreport.php?id=err_vodizedazadad2_1.2.3.4_20261208.090000.", 0))
      << post.head;
  EXPECT_NE(post.body.find("  <message>Upload failed &lt;now&gt;</message>\r\n"
                           "  <class>Exception</class>\r\n"
                           "  <comment>Uploading:/out/a.wav</comment>\r\n"),
            std::string::npos)
      << post.body;
  RunMainQueueUntil([&] { return PendingReports().empty() && !ErrorUploaderRunning.load(); },
                    "the uploader's end");
  // The session log block and the event log entry came first, as ever.
  EXPECT_EQ(1u, Count("An error ocurred in: Uploading:/out/a.wav"));
  EXPECT_EQ(1u, events.Entries().size());
}

TEST_F(KLDUploaderReportingTest, TheHourlyCheckNamesTheAppIdAndANewVersionStartsTheUpdaterTwice) {
  reportServer.EnqueueReply(test::HttpReply("200 OK", "version=9.9.9.9\r\nblocked=0\r\n"));
  Advance(5 * 60 + 1);
  service.RunPass();
  EXPECT_EQ(1u, Count("Checking for new versions"));
  RunMainQueueUntil([&] { return Count(" executed.") == 1; }, "the updater's launch");
  ASSERT_EQ(1u, reportServer.Requests().size());
  const std::string head = reportServer.Requests()[0].head;
  EXPECT_EQ(0u, head.rfind("POST /webupdate.php3?ck=0&", 0)) << head;
  EXPECT_NE(head.find("&un=vodizedazadad2&"), std::string::npos) << head;
  EXPECT_NE(head.find("&exe=klduploader&id=vodizedazadad2&appver=1.2.3.4 HTTP/1.0\r\n"), std::string::npos)
      << head;
  const std::string updater = folder / (std::string("vi_razoderoderid") + platform::ProgramSuffix);
  EXPECT_EQ(launcher.Calls(), (std::vector<std::string>{"run " + updater,
                                                         "open " + updater + " vodizedazadad2 KLDUploader"}));
  const std::string log = Log();
  const size_t newest = log.find("] Newest version is 9.9.9.9\r\nupgrading from 1.2.3.4 to 9.9.9.9\r\n");
  EXPECT_NE(newest, std::string::npos) << log;
  EXPECT_NE(log.find("] calling updater...\r\n", newest), std::string::npos);
  EXPECT_NE(log.find("] " + updater + " executed.\r\n", newest), std::string::npos);
}

TEST_F(KLDUploaderReportingTest, AStopEndsTheWaitForTheUpdaterAndSkipsItsSecondStart) {
  launcher.hangs = true;
  std::atomic<bool> returned{false};
  std::thread mainThread([&] {
    service.OnNewestVersion("9.9.9.9");
    returned = true;
  });
  WaitUntil([&] { return launcher.Calls().size() == 1; }, "the updater's first run");
  service.QueueControl(platform::ControlCode::Stop);
  service.HandleRequests(false);
  try {
    WaitUntil([&] { return returned.load(); }, "the launch to give up");
  } catch (...) {
    mainThread.detach();
    throw;
  }
  mainThread.join();
  EXPECT_TRUE(service.StopRequested());
  const std::string updater = folder / (std::string("vi_razoderoderid") + platform::ProgramSuffix);
  EXPECT_EQ(launcher.Calls(), std::vector<std::string>{"run " + updater});
  EXPECT_EQ(1u, Count(updater + " is still running; not waiting for it any longer.\r\n"));
  EXPECT_EQ(0u, Count(" executed."));
}

TEST_F(KLDUploaderTest, AQueuedShutdownStopsEveryWaitBeforeTheMainLoopEnds) {
  service.QueueControl(platform::ControlCode::Interrogate);
  EXPECT_FALSE(service.StopToken().stop_requested());
  // A shutdown does not pass through ServiceStop; queuing it is enough.
  service.QueueControl(platform::ControlCode::Shutdown);
  EXPECT_TRUE(service.StopToken().stop_requested());
  EXPECT_FALSE(service.StopRequested());
  service.ServiceExecute();
  EXPECT_TRUE(service.StopRequested());
  EXPECT_TRUE(service.StopToken().stop_requested());
}

class KLDUploaderStartFailureTest : public ServiceTestBase {};

TEST_F(KLDUploaderStartFailureTest, AFailedStartIsReportedAndTheReportSent) {
  bool started = true;
  service.ServiceStart(started);
  EXPECT_FALSE(started);
  WaitUntil([&] { return reportServer.Requests().size() == 1; }, "the report's upload");
  const std::string body = reportServer.Requests()[0].body;
  EXPECT_NE(body.find("  <message>Invalid server address</message>\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("  <comment>ServiceStart</comment>\r\n"), std::string::npos) << body;
  EXPECT_NE(Log().find("Service start result=0"), std::string::npos);
}

// Each start that fails for its configuration says so with the exit code
// that keeps the service manager from restarting it.
TEST_F(KLDUploaderStartFailureTest, AConfigurationThatCannotBeUsedGivesTheConfigurationExitCode) {
  const std::string url = "<serverurl>http://127.0.0.1:9/</serverurl>";
  const std::string blocker = folder.Write("blocker", "a regular file");
  struct Case {
    const char* name;
    std::string config;  // "" for no configuration file
    std::string message;
  };
  const Case cases[] = {
      {"no configuration file", "", "Invalid server address"},
      {"malformed file", "<configuration><serverurl>", ""},
      {"empty server URL", "<configuration><serverurl></serverurl></configuration>",
       "Invalid server address"},
      {"outbox unusable", "<configuration>" + url + "<outbox>" + blocker + test::NativePath("/out") + "</outbox></configuration>",
       "Invalid or forbidden access to \"KLDUploader::OriginFolder (outbox)\""},
      {"sent folder unusable",
       "<configuration>" + url + "<sentfiles>" + blocker + test::NativePath("/sent") + "</sentfiles></configuration>",
       "Invalid or forbidden access to \"KLDUploader::TargetFolder (sentfiles)\""},
  };
  size_t reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "klduploader.config");
    if (!c.config.empty()) folder.Write("klduploader.config", c.config);
    service.SetFailureExitCode(platform::kServiceExitFailure);
    bool started = true;
    service.ServiceStart(started);
    EXPECT_FALSE(started);
    EXPECT_EQ(service.FailureExitCode(), platform::kServiceExitConfigFailure);
    ASSERT_EQ(events.Entries().size(), ++reports);
    EXPECT_EQ(events.Entries().back().text.rfind("ServiceStart: ERROR ", 0), 0u);
    EXPECT_NE(events.Entries().back().text.find(c.message), std::string::npos)
        << events.Entries().back().text;
  }
}

}  // namespace
}  // namespace kld
