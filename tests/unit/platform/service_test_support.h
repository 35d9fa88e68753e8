#pragma once
// Test doubles for the service framework: an event log and a status reporter
// that record what they receive, and a service whose hooks do what a test
// asks and record their calls.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "platform/event_log.h"
#include "platform/service_host.h"

namespace kld::platform::test {

KLD_DECLARE_EXCEPTION(EServiceTestFailure, Exception);

struct EventEntry {
  std::string text;
  EventType type;
  int category;
  int id;
  bool operator==(const EventEntry&) const = default;
};

class RecordingEventLog : public EventLog {
 public:
  void WriteEventLog(const std::string& text, EventType type, int category, int id) override {
    std::lock_guard<std::mutex> guard(FLock);
    FEntries.push_back({text, type, category, id});
  }
  std::vector<EventEntry> Entries() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FEntries;
  }

 private:
  mutable std::mutex FLock;
  std::vector<EventEntry> FEntries;
};

class RecordingStatusReporter : public StatusReporter {
 public:
  void ReportStatus(ServiceState state) override {
    std::lock_guard<std::mutex> guard(FLock);
    FStates.push_back(state);
  }
  std::vector<ServiceState> States() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FStates;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FStates.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<ServiceState> FStates;
};

// What the fake service's hooks do.
struct FakeBehaviour {
  bool startLeavesStarted = true;   // value ServiceStart leaves in started
  int startFailureExitCode = 0;     // non-zero: ServiceStart sets it as the failure exit code
  std::string startThrows;          // non-empty: ServiceStart raises this message
  std::string executeThrows;        // non-empty: ServiceExecute raises this message
  bool stopAnswer = true;           // value ServiceStop leaves in stopped
  bool stopThrows = false;
  bool executeQueuesInterrogate = false;  // queue one and return without handling it
};

// Records the hook calls; fields are read after the service thread ended.
class FakeService : public TService {
 public:
  FakeService(const ServicePlatform& platform, FakeBehaviour behaviour)
      : TService(platform), FBehaviour(behaviour) {}

  void ServiceCreate() override { ++createCalls; }
  void ServiceStart(bool& started) override {
    ++startCalls;
    startedPreset = started;
    if (FBehaviour.startFailureExitCode != 0) SetFailureExitCode(FBehaviour.startFailureExitCode);
    if (!FBehaviour.startThrows.empty()) throw EServiceTestFailure(FBehaviour.startThrows);
    started = FBehaviour.startLeavesStarted;
  }
  void ServiceExecute() override {
    ++executeCalls;
    if (!FBehaviour.executeThrows.empty()) throw EServiceTestFailure(FBehaviour.executeThrows);
    if (FBehaviour.executeQueuesInterrogate) {
      QueueControl(ControlCode::Interrogate);
      return;
    }
    TService::ServiceExecute();
  }
  void ServiceStop(bool& stopped) override {
    ++stopCalls;
    stopThread = std::this_thread::get_id();
    stoppedPreset = stopped;
    if (FBehaviour.stopThrows) throw EServiceTestFailure("stop failed");
    stopped = FBehaviour.stopAnswer;
  }

  void StopQueued() noexcept override {
    ++stopQueuedCalls;
    stopQueuedThread = std::this_thread::get_id();
  }

  FakeBehaviour& Behaviour() { return FBehaviour; }

  int stopQueuedCalls = 0;
  std::thread::id stopQueuedThread;
  int createCalls = 0;
  int startCalls = 0;
  int executeCalls = 0;
  int stopCalls = 0;
  bool startedPreset = false;
  bool stoppedPreset = false;
  std::thread::id stopThread;

 private:
  FakeBehaviour FBehaviour;
};

}  // namespace kld::platform::test
