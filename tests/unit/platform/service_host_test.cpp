/*
 * Tests TService through FakeService, whose counters and flags record which hooks ran and on which
 * thread. The fixture connects each service to a RecordingEventLog and a RecordingStatusReporter,
 * and the checks compare the states reported and the log entries written. Control codes passed to
 * QueueControl wait in a queue until HandleRequests takes them on the calling thread, but a queued
 * stop or shutdown is also announced at once on the queuing thread. RunServiceThread drives start,
 * execute and the final Stopped report, and turns hook failures into exit codes and error entries
 * in the event log.
 */
#include "platform/service_host.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/service_test_support.h"

namespace kld::platform {
namespace {

using test::EventEntry;
using test::FakeBehaviour;
using test::FakeService;
using test::RecordingEventLog;
using test::RecordingStatusReporter;
using S = ServiceState;

class ServiceTest : public ::testing::Test {
 protected:
  // Builds a ServicePlatform that points at the fixture's recorders, which live for the whole
  // test.
  ServicePlatform Platform() { return ServicePlatform{&FEventLog, &FStatus}; }

  RecordingEventLog FEventLog;
  RecordingStatusReporter FStatus;
};

// The service name and the display name are the same fixed text.
TEST_F(ServiceTest, NamedAfterTheProduct) {
  FakeService service(Platform(), {});
  EXPECT_EQ(service.Name(), "KLDUploader");
  EXPECT_EQ(service.DisplayName(), "KLDUploader");
}

// One control code and the answer the stop hook gives, with the stop calls, stop flag and status
// reports expected from handling it.
struct RequestCase {
  const char* name;
  ControlCode code;
  bool stopAnswer;
  int expectedStopCalls;
  bool expectedStopRequested;
  std::vector<ServiceState> expectedStates;  // reported while handling
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class HandleRequestsTest : public ServiceTest,
                           public ::testing::WithParamInterface<RequestCase> {};

// The service first reports Running and the recorder is then cleared, so only the reports made
// while handling the one request are compared. HandleRequests(false) handles what is queued
// without waiting. The final status must equal the last state reported.
TEST_P(HandleRequestsTest, HandlesOneRequest) {
  const RequestCase& c = GetParam();
  FakeBehaviour behaviour;
  behaviour.stopAnswer = c.stopAnswer;
  FakeService service(Platform(), behaviour);
  service.ReportStatus(S::Running);
  FStatus.Clear();

  service.QueueControl(c.code);
  service.HandleRequests(false);

  EXPECT_EQ(service.stopCalls, c.expectedStopCalls);
  if (c.expectedStopCalls > 0) {
    EXPECT_TRUE(service.stoppedPreset);
  }
  EXPECT_EQ(service.StopRequested(), c.expectedStopRequested);
  EXPECT_EQ(FStatus.States(), c.expectedStates);
  EXPECT_EQ(service.Status(), c.expectedStates.back());
}

// A refused stop reports StopPending and then Running again, and leaves no stop request. Shutdown
// sets the stop request without calling the stop hook. Interrogate only reports the current state
// again.
INSTANTIATE_TEST_SUITE_P(
    Requests, HandleRequestsTest,
    ::testing::Values(
        RequestCase{"StopAccepted", ControlCode::Stop, true, 1, true, {S::StopPending}},
        RequestCase{"StopRefused", ControlCode::Stop, false, 1, false,
                    {S::StopPending, S::Running}},
        RequestCase{"ShutdownWithoutServiceStop", ControlCode::Shutdown, false, 0, true,
                    {S::StopPending}},
        RequestCase{"InterrogateReportsAgain", ControlCode::Interrogate, true, 0, false,
                    {S::Running}}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// Queuing alone calls no hook and reports nothing. One HandleRequests call then takes both
// requests: Stop calls the stop hook once, and Shutdown adds a second StopPending without another
// call.
TEST_F(ServiceTest, QueuedRequestsWaitForHandleRequests) {
  FakeService service(Platform(), {});
  service.QueueControl(ControlCode::Stop);
  service.QueueControl(ControlCode::Shutdown);
  EXPECT_FALSE(service.StopRequested());
  EXPECT_EQ(service.stopCalls, 0);
  EXPECT_TRUE(FStatus.States().empty());

  service.HandleRequests(false);
  EXPECT_TRUE(service.StopRequested());
  EXPECT_EQ(service.stopCalls, 1);
  EXPECT_EQ(FStatus.States(), (std::vector<S>{S::StopPending, S::StopPending}));
}

// With an empty queue, HandleRequests(false) returns without reporting anything.
TEST_F(ServiceTest, HandleRequestsWithoutRequestsChangesNothing) {
  FakeService service(Platform(), {});
  service.HandleRequests(false);
  EXPECT_FALSE(service.StopRequested());
  EXPECT_TRUE(FStatus.States().empty());
}

// The refused stop brings back Running, Interrogate repeats Running, and the later Shutdown still
// stops the service, so the requests are handled in queue order.
TEST_F(ServiceTest, RequestsAreHandledInOrder) {
  FakeBehaviour behaviour;
  behaviour.stopAnswer = false;
  FakeService service(Platform(), behaviour);
  service.ReportStatus(S::Running);
  FStatus.Clear();
  service.QueueControl(ControlCode::Stop);
  service.QueueControl(ControlCode::Interrogate);
  service.QueueControl(ControlCode::Shutdown);
  service.HandleRequests(false);
  EXPECT_EQ(FStatus.States(),
            (std::vector<S>{S::StopPending, S::Running, S::Running, S::StopPending}));
  EXPECT_TRUE(service.StopRequested());
}

// The stopQueuedCalls counter rises as soon as Stop or Shutdown is queued, on the queuing thread,
// while Interrogate leaves it unchanged. The stop hook and the stop request still wait for
// HandleRequests.
TEST_F(ServiceTest, AQueuedStopOrShutdownIsAnnouncedAtOnceOnTheQueuingThread) {
  FakeService service(Platform(), {});
  std::thread::id queuing;
  std::thread other([&] {
    queuing = std::this_thread::get_id();
    service.QueueControl(ControlCode::Interrogate);
    EXPECT_EQ(service.stopQueuedCalls, 0);
    service.QueueControl(ControlCode::Stop);
    EXPECT_EQ(service.stopQueuedCalls, 1);
    service.QueueControl(ControlCode::Shutdown);
  });
  other.join();
  EXPECT_EQ(service.stopQueuedCalls, 2);
  EXPECT_EQ(service.stopQueuedThread, queuing);
  // Accepting the stop is still the service thread's part.
  EXPECT_EQ(service.stopCalls, 0);
  EXPECT_FALSE(service.StopRequested());
  service.HandleRequests(false);
  EXPECT_EQ(service.stopCalls, 1);
  EXPECT_TRUE(service.StopRequested());
  EXPECT_EQ(service.stopQueuedCalls, 2);
}

// The stop hook runs on the thread that calls HandleRequests, here the test thread, not on the
// thread that queued the stop.
TEST_F(ServiceTest, ServiceStopRunsOnTheThreadThatHandlesRequests) {
  FakeService service(Platform(), {});
  std::thread other([&] { service.QueueControl(ControlCode::Stop); });
  other.join();
  EXPECT_EQ(service.stopCalls, 0);
  service.HandleRequests(false);
  EXPECT_EQ(service.stopThread, std::this_thread::get_id());
}

// HandleRequests(true) waits for a request, so the handler thread stays in it until the test
// thread queues Stop. Once join returns, the handler has handled that stop on its own thread.
TEST_F(ServiceTest, WaitingHandleRequestsTakesARequestQueuedLater) {
  FakeService service(Platform(), {});
  std::thread::id handlerThread;
  std::thread handler([&] {
    handlerThread = std::this_thread::get_id();
    service.HandleRequests(true);
  });
  service.QueueControl(ControlCode::Stop);
  handler.join();
  EXPECT_TRUE(service.StopRequested());
  EXPECT_EQ(service.stopThread, handlerThread);
}

// A stop hook that throws lets the exception out of HandleRequests and leaves Interrogate in the
// queue. The next call handles only that request, reporting one state and making no second stop
// call.
TEST_F(ServiceTest, FailingServiceStopLeavesLaterRequestsQueued) {
  FakeBehaviour behaviour;
  behaviour.stopThrows = true;
  FakeService service(Platform(), behaviour);
  service.ReportStatus(S::Running);
  service.QueueControl(ControlCode::Stop);
  service.QueueControl(ControlCode::Interrogate);
  EXPECT_THROW(service.HandleRequests(false), test::EServiceTestFailure);
  EXPECT_FALSE(service.StopRequested());

  FStatus.Clear();
  service.HandleRequests(false);
  EXPECT_EQ(service.stopCalls, 1);
  EXPECT_EQ(FStatus.States().size(), 1u);
}

// Given only a message, WriteEventLog records an Error entry with both numbers set to 0.
TEST_F(ServiceTest, WriteEventLogDefaultsToAnErrorEntry) {
  FakeService service(Platform(), {});
  service.WriteEventLog("Process: ERROR Exception: boom");
  service.WriteEventLog("note", EventType::Information, 2, 7);
  EXPECT_EQ(FEventLog.Entries(),
            (std::vector<EventEntry>{{"Process: ERROR Exception: boom", EventType::Error, 0, 0},
                                     {"note", EventType::Information, 2, 7}}));
}

// RunServiceThread calls the start hook once and then execute once, which ends after handling the
// queued stop. The states StartPending, Running, StopPending and Stopped are reported in that
// order, the exit code is 0, and nothing is logged.
TEST_F(ServiceTest, ServiceThreadRunsUntilAStopIsAccepted) {
  FakeService service(Platform(), {});
  service.QueueControl(ControlCode::Stop);
  EXPECT_EQ(RunServiceThread(service), 0);
  EXPECT_EQ(service.startCalls, 1);
  EXPECT_TRUE(service.startedPreset);
  EXPECT_EQ(service.executeCalls, 1);
  EXPECT_TRUE(service.StopRequested());
  EXPECT_EQ(FStatus.States(), (std::vector<S>{S::StartPending, S::Running, S::StopPending, S::Stopped}));
  EXPECT_EQ(service.Status(), S::Stopped);
  EXPECT_TRUE(FEventLog.Entries().empty());
}

// The stop is queued from the test thread, possibly before the service thread has started. It
// still ends RunServiceThread with 0 and a final Stopped report.
TEST_F(ServiceTest, ServiceThreadStopsOnAStopFromAnotherThread) {
  FakeService service(Platform(), {});
  int exitCode = -1;
  std::thread serviceThread([&] { exitCode = RunServiceThread(service); });
  service.QueueControl(ControlCode::Stop);
  serviceThread.join();
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(service.StopRequested());
  EXPECT_EQ(FStatus.States().back(), S::Stopped);
}

// A request queued from inside execute is still handled, adding a Running report, before Stopped
// is reported.
TEST_F(ServiceTest, RequestsLeftByServiceExecuteAreHandledBeforeStopped) {
  FakeBehaviour behaviour;
  behaviour.executeQueuesInterrogate = true;
  FakeService service(Platform(), behaviour);
  EXPECT_EQ(RunServiceThread(service), 0);
  EXPECT_EQ(FStatus.States(), (std::vector<S>{S::StartPending, S::Running, S::Running, S::Stopped}));
}

// A misbehaving start or execute hook, with the execute calls, states, error log texts and exit
// code expected from it.
struct LifecycleFailure {
  const char* name;
  FakeBehaviour behaviour;
  int expectedExecuteCalls;
  std::vector<ServiceState> expectedStates;
  std::vector<std::string> expectedEvents;
  int expectedExitCode;
};

void PrintTo(const LifecycleFailure& c, std::ostream* os) { *os << c.name; }

class ServiceThreadFailureTest : public ServiceTest,
                                 public ::testing::WithParamInterface<LifecycleFailure> {};

// Every expected log text must appear as an Error entry with both numbers set to 0.
TEST_P(ServiceThreadFailureTest, EndsTheServiceWithAFailureCode) {
  const LifecycleFailure& c = GetParam();
  FakeService service(Platform(), c.behaviour);
  EXPECT_EQ(RunServiceThread(service), c.expectedExitCode);
  EXPECT_EQ(service.executeCalls, c.expectedExecuteCalls);
  EXPECT_EQ(FStatus.States(), c.expectedStates);
  std::vector<EventEntry> expected;
  for (const std::string& text : c.expectedEvents) expected.push_back({text, EventType::Error, 0, 0});
  EXPECT_EQ(FEventLog.Entries(), expected);
}

FakeBehaviour StartLeavesFalse() {
  FakeBehaviour b;
  b.startLeavesStarted = false;
  return b;
}
// Besides not starting, this start hook sets the exit code the service thread must return.
FakeBehaviour StartFailsForItsConfiguration() {
  FakeBehaviour b;
  b.startLeavesStarted = false;
  b.startFailureExitCode = kServiceExitConfigFailure;
  return b;
}
FakeBehaviour StartThrows(const std::string& message) {
  FakeBehaviour b;
  b.startThrows = message;
  return b;
}
FakeBehaviour ExecuteThrows(const std::string& message) {
  FakeBehaviour b;
  b.executeThrows = message;
  return b;
}

// A start that returns without starting ends at once with exit code 1, or with the code that the
// start hook set. A start or execute that throws logs its message after a prefix naming the phase,
// and returns 1. Execute is not called after a failed start.
INSTANTIATE_TEST_SUITE_P(
    Failures, ServiceThreadFailureTest,
    ::testing::Values(
        LifecycleFailure{"StartLeavesStartedFalse", StartLeavesFalse(), 0,
                         {S::StartPending, S::Stopped}, {}, 1},
        LifecycleFailure{"StartFailsForItsConfiguration", StartFailsForItsConfiguration(), 0,
                         {S::StartPending, S::Stopped}, {}, 78},
        LifecycleFailure{"StartThrows", StartThrows("Invalid server address"), 0,
                         {S::StartPending, S::Stopped},
                         {"Service failed on start: Invalid server address"}, 1},
        LifecycleFailure{"ExecuteThrows", ExecuteThrows("Cannot create thread"), 1,
                         {S::StartPending, S::Running, S::Stopped},
                         {"Service failed on execute: Cannot create thread"}, 1}),
    [](const ::testing::TestParamInfo<LifecycleFailure>& info) { return info.param.name; });

// A service that keeps every hook of the base class.
class PlainService : public TService {
 public:
  using TService::TService;
};

// The base class's own execute keeps running through the Interrogate and ends only once the Stop
// has been handled.
TEST_F(ServiceTest, DefaultServiceExecuteEndsAfterAStop) {
  PlainService service(Platform());
  int exitCode = -1;
  std::thread serviceThread([&] { exitCode = RunServiceThread(service); });
  service.QueueControl(ControlCode::Interrogate);
  service.QueueControl(ControlCode::Stop);
  serviceThread.join();
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(service.StopRequested());
}

}  // namespace
}  // namespace kld::platform
