/*
 * Tests how the service turns the newest version named by the server into an updater launch.
 * OnNewestVersion logs the answer and hands over to LaunchUpdater only for a version that
 * IsNewVersion accepts. A FakeRunner stands in for the program launcher and records each waited
 * run and each shell open as a line of text. Each case therefore compares two things: the log,
 * with its object tag rewritten by Untagged, and the list of launcher calls. A stop_source lets
 * the launch cases request a stop during or right after the first run, which drops the shell open
 * that would otherwise follow.
 */
#include "reporting/updater_launch.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <vector>

#include "platform/process.h"
#include "reporting/reporting_test_support.h"

namespace kld {
namespace {

// The updater in the executable folder of ServiceSettings().
const std::string kUpdater = std::string("/opt/klduploader/vi_razoderoderid") + platform::ProgramSuffix;

// In the expected open calls, the parameters are the third value followed by the fourth, the
// display name; when the display name is cleared, the fifth value takes its place, as the last
// launch case shows.
TUpdaterSettings ServiceSettings() {
  return {"/opt/klduploader/", "3.0.28.0", "vodizedazadad2", "KLDUploader", "klduploader-service"};
}

// Records what the launch asked for; the first run ends or is left running
// as the test says, and may do something while it "runs".
class FakeRunner : public platform::ProgramLauncher {
 public:
  // Joins the arguments, each followed by a blank, and appends the limit, so a run of the updater
  // alone with a 600000 ms limit is recorded as "run <updater> 600000ms"; whileRunning is called
  // before returning, so a case can act while the launcher is still inside the run.
  bool RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  std::stop_token) override {
    std::string words;
    for (const std::string& word : argv) words += word + " ";
    calls.push_back("run " + words + std::to_string(limit.count()) + "ms");
    if (whileRunning) whileRunning();
    // true models a program that ended within the limit, false one that was left running when the
    // wait gave up.
    return ends;
  }
  void ShellOpen(const std::string& program, const std::string& params) override {
    calls.push_back("open " + program + " with " + params);
  }

  // Defaults to a run that ends; cases set it to false to model an updater still running after the
  // limit.
  bool ends = true;
  std::function<void()> whileRunning;
  std::vector<std::string> calls;
};

// The log lines with the service's object tag written as "[service]".
std::vector<std::string> Untagged(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines) {
    // The number after @ is matched by a pattern rather than spelled out, with an optional minus,
    // so the expected lines need not know it; only a tag at the very start of a line is replaced.
    result.push_back(std::regex_replace(line, std::regex("^\\[TKLDUploader @-?[0-9]+\\]"), "[service]"));
  }
  return result;
}

TEST(IsNewVersion, IsAnyOtherTextThanTheRunningVersionAndTheReservedWords) {
  const std::pair<std::string, bool> cases[] = {
      {"3.0.28.0", false}, {"BLOCKED", false},  {"UNKNOWN", false},   {"", false},
      {"3.0.27.0", true},  {"3.1.0.0", true},   {"3.0.28.00", true},  {"3.0.28.0 ", true},
      {"blocked", true},   {"unknown", true},
  };
  for (const auto& [version, isNew] : cases) EXPECT_EQ(isNew, IsNewVersion(version, "3.0.28.0")) << version;
}

// The suffix itself is the platform's (tested there: none on POSIX, ".exe"
// on Windows).
TEST(UpdaterFileName, IsTheUpdaterWithTheProgramSuffix) {
  EXPECT_EQ(std::string("vi_razoderoderid") + platform::ProgramSuffix, UpdaterFileName());
}

struct AnswerCase {
  std::string version;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
};

// For a version that is not new, the single line naming the answer is all that happens and the
// runner sees no call; the empty answer still logs its line, ending in the blank after "is".
TEST(OnNewestVersion, LaunchesTheUpdaterForAnotherVersionOnly) {
  // A launch is one waited run of the updater followed by one shell open of it with the
  // application id and display name.
  const std::vector<std::string> launch = {"run " + kUpdater + " 600000ms",
                                           "open " + kUpdater + " with vodizedazadad2 KLDUploader"};
  // The log of a launch: the answer, an unprefixed line from the running version to the new one,
  // then LaunchUpdater's own two lines.
  auto launchLines = [](const std::string& version) {
    return std::vector<std::string>{"[service] Newest version is " + version,
                                    "upgrading from 3.0.28.0 to " + version, "[service] calling updater...",
                                    "[service] " + kUpdater + " executed."};
  };
  const AnswerCase cases[] = {
      {"3.0.28.0", {"[service] Newest version is 3.0.28.0"}, {}},
      {"BLOCKED", {"[service] Newest version is BLOCKED"}, {}},
      {"UNKNOWN", {"[service] Newest version is UNKNOWN"}, {}},
      {"", {"[service] Newest version is "}, {}},
      {"3.0.27.0", launchLines("3.0.27.0"), launch},
      {"3.0.28.00", launchLines("3.0.28.00"), launch},
  };
  // Each case gets its own log, service and runner, so nothing recorded in one case reaches the
  // next.
  for (const AnswerCase& c : cases) {
    test::ScratchLog log;
    test::FakeService service;
    FakeRunner runner;
    // The {} argument is a default std::stop_token, which has no stop state and so can never be
    // stopped.
    OnNewestVersion(c.version, ServiceSettings(), runner, {}, &service, log.Log());
    EXPECT_EQ(c.lines, Untagged(log.Lines())) << c.version;
    EXPECT_EQ(c.calls, runner.calls) << c.version;
  }
}

struct LaunchCase {
  const char* what;
  std::function<void(FakeRunner&, std::stop_source&, TUpdaterSettings&)> setUp;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
};

// A stop requested during the first run drops the shell open and the "executed" line, whether or
// not that run ended; without a stop, the open follows even when the first run was left running,
// after a line saying the wait was given up.
TEST(LaunchUpdater, WaitsWithinLimitsAndSkipsTheSecondStartAfterAStop) {
  const std::string run = "run " + kUpdater + " 600000ms";
  const std::string calling = "[service] calling updater...";
  const std::string leftRunning = "[service] " + kUpdater + " is still running; not waiting for it any longer.";
  const std::string executed = "[service] " + kUpdater + " executed.";
  const LaunchCase cases[] = {
      {"the first run ends", [](auto&, auto&, auto&) {}, {calling, executed},
       {run, "open " + kUpdater + " with vodizedazadad2 KLDUploader"}},
      {"the first run is left running", [](auto& r, auto&, auto&) { r.ends = false; },
       {calling, leftRunning, executed},
       {run, "open " + kUpdater + " with vodizedazadad2 KLDUploader"}},
      {"a stop during the first run",
       [](auto& r, auto& stop, auto&) {
         r.ends = false;
         // The stop is requested from inside RunAndWait, so LaunchUpdater finds it as soon as the
         // run returns, before it decides on the open.
         r.whileRunning = [&stop] { stop.request_stop(); };
       },
       {calling, leftRunning}, {run}},
      {"a stop as the first run ends",
       [](auto& r, auto& stop, auto&) { r.whileRunning = [&stop] { stop.request_stop(); }; },
       {calling}, {run}},
      {"no display name names the service", [](auto&, auto&, auto& s) { s.DisplayName.clear(); },
       {calling, executed}, {run, "open " + kUpdater + " with vodizedazadad2 klduploader-service"}},
  };
  for (const LaunchCase& c : cases) {
    test::ScratchLog log;
    test::FakeService service;
    FakeRunner runner;
    std::stop_source stop;
    TUpdaterSettings settings = ServiceSettings();
    // setUp runs before get_token is called, but a token also sees stops requested after it was
    // taken, which is how the whileRunning cases reach LaunchUpdater.
    c.setUp(runner, stop, settings);
    LaunchUpdater(settings, runner, stop.get_token(), &service, log.Log());
    EXPECT_EQ(c.lines, Untagged(log.Lines())) << c.what;
    EXPECT_EQ(c.calls, runner.calls) << c.what;
  }
}

}  // namespace
}  // namespace kld
