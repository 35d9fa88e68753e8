#include "reporting/updater_launch.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/file_utils.h"
#include "platform/process.h"

// The build passes the platform's suffix for programs; without it the name
// has none.
#ifndef KLD_EXECUTABLE_SUFFIX
#define KLD_EXECUTABLE_SUFFIX ""
#endif

namespace kld {

namespace {

// The end of one run of a program, shared by the waiter and the helper
// thread that outlives a wait that gave up.
struct TRunEnd {
  std::mutex lock;
  std::condition_variable_any ended;
  bool done = false;

  void Finish() {
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    ended.notify_all();
  }
};

class TSystemUpdaterRunner : public TUpdaterRunner {
 public:
  bool RunAndWait(const std::string& program, std::chrono::milliseconds limit,
                  std::stop_token stop) override {
    auto end = std::make_shared<TRunEnd>();
    try {
      std::thread([program, end] {
        std::string discarded;
        platform::RunCaptured({program}, discarded);
        end->Finish();
      }).detach();
    } catch (const std::exception&) {
      return true;  // not started, so nothing is left running
    }
    std::unique_lock<std::mutex> guard(end->lock);
    return end->ended.wait_for(guard, stop, limit, [&end] { return end->done; });
  }

  void ShellOpen(const std::string& program, const std::string& params) override {
    kld::ShellOpen(program, params);
  }
};

}  // namespace

std::string UpdaterFileName() { return std::string("vi_razoderoderid") + KLD_EXECUTABLE_SUFFIX; }

TUpdaterRunner& SystemUpdaterRunner() {
  static TSystemUpdaterRunner runner;
  return runner;
}

bool IsNewVersion(const std::string& version, const std::string& appVersion) {
  return version != "BLOCKED" && version != "UNKNOWN" && !version.empty() && version != appVersion;
}

void OnNewestVersion(const std::string& version, const TUpdaterSettings& settings,
                     TUpdaterRunner& runner, std::stop_token stop, const TObject* sender,
                     TSessionLog& log) {
  log.LogFor(sender, "Newest version is " + version);
  if (!IsNewVersion(version, settings.AppVersion)) return;
  log.LogLine("upgrading from " + settings.AppVersion + " to " + version);
  LaunchUpdater(settings, runner, std::move(stop), sender, log);
}

void LaunchUpdater(const TUpdaterSettings& settings, TUpdaterRunner& runner, std::stop_token stop,
                   const TObject* sender, TSessionLog& log) {
  log.LogFor(sender, "calling updater...");
  const std::string updater = settings.ExecutableFolder + UpdaterFileName();
  if (!runner.RunAndWait(updater, kUpdaterWaitLimit, stop)) {
    log.LogFor(sender, updater + " is still running; not waiting for it any longer.");
  }
  if (stop.stop_requested()) return;
  const std::string& name = !settings.DisplayName.empty() ? settings.DisplayName : settings.ServiceName;
  runner.ShellOpen(updater, settings.AppId + " " + name);
  log.LogFor(sender, updater + " executed.");
}

}  // namespace kld
