/*
 * Runs one update check as a worker task: Start puts a shared TQBWebUpdate1Thread into the task,
 * Execute builds the query from machine facts and settings and asks the server with
 * ExchangePlainHttp, and DeliverResult hands FResult to onResult through the main queue. FResult
 * starts as "UNKNOWN" and only Execute changes it, before DeliverResult runs in the same task.
 */
#include "reporting/web_update.h"

#include <memory>

#include "base/text_utils.h"
#include "common/machine_identity.h"
#include "reporting/plain_http.h"
#include "transport/http_request_writer.h"

namespace kld {

namespace {

constexpr char kUnknown[] = "UNKNOWN";
constexpr char kBlocked[] = "BLOCKED";

}  // namespace

void AddQueryValue(TStringList& pairs, const std::string& key, const std::string& value) {
  // Blanks become hyphens, and an empty value leaves out the pair, key included. Example: "Build
  // Server" gives "Build-Server".
  const std::string hyphenated = ReplaceAll(value, " ", "-");
  if (!hyphenated.empty()) pairs.SetValue(key, hyphenated);
}

std::string UpdateRequestHead(const TUrlParts& url, const std::string& query,
                              const std::string& appId, const std::string& appVersion) {
  // The query is appended straight to the URL's target, with no separator added here; the request
  // is this head alone, with no body.
  return FormatRequestHead(
      "POST " + url.target + query + " HTTP/1.0",
      {{"Host", url.HostHeader()},
       {"User-Agent", "Mozilla/3.0 (compatible; webupdate1thread; " + appId + "/" + appVersion + "; d9)"}});
}

std::string UpdateResultOfAnswer(const std::string& body) {
  TStringList answer;
  // Text from the first NUL byte on is ignored. Only a blocked value of exactly "1" gives BLOCKED;
  // otherwise the version value is returned as it is, and Execute maps an empty one to UNKNOWN.
  for (const std::string& line : SplitLines(body.substr(0, body.find('\0')))) answer.Add(line);
  return answer.Value("blocked") == "1" ? kBlocked : answer.Value("version");
}

TQBWebUpdate1Thread::TQBWebUpdate1Thread(TWebUpdateSettings settings,
                                         const TWebUpdateServices& services, std::string userName,
                                         TResultHandler onResult, std::stop_token stop)
    : FSettings(std::move(settings)),
      FServices(services),
      FUserName(std::move(userName)),
      FOnResult(std::move(onResult)),
      FResult(kUnknown),
      FStop(std::move(stop)) {}

bool TQBWebUpdate1Thread::Start(TWebUpdateSettings settings, const TWebUpdateServices& services,
                                std::string userName, TResultHandler onResult,
                                std::stop_token stop, TWorkerThreads& workers) {
  try {
    // The task shares ownership of the check, so it outlives Start; any exception while creating
    // or starting it yields false.
    auto check = std::make_shared<TQBWebUpdate1Thread>(std::move(settings), services,
                                                       std::move(userName), std::move(onResult),
                                                       std::move(stop));
    return workers.Start([check] {
      check->Execute();
      check->DeliverResult();
    });
  } catch (const std::exception&) {
    return false;
  }
}

std::string TQBWebUpdate1Thread::BuildQuery() const {
  const platform::MachineInfo& machine = FServices.Machine;
  TStringList pairs;
  AddQueryValue(pairs, "sys", WindowsVersionText(machine) + "-" + WindowsEditionText(machine));
  AddQueryValue(pairs, "cname", ComputerNameText(machine));
  AddQueryValue(pairs, "own", RegisteredOwnerText(machine));
  AddQueryValue(pairs, "company", RegisteredOrgText(machine));
  // A user name given at construction replaces the one read from the machine.
  AddQueryValue(pairs, "un", !FUserName.empty() ? FUserName : UserNameText(machine));
  AddQueryValue(pairs, "hds", ReplaceAll(VolumeSerialText("c", machine), "-", ""));
  AddQueryValue(pairs, "exe", FSettings.ExeName);
  AddQueryValue(pairs, "id", FSettings.AppId);
  AddQueryValue(pairs, "appver", FSettings.AppVersion);
  // ck is always first and never empty; the other pairs follow in the order they were added.
  std::string query = "ck=" + std::to_string(FServices.Clock.TickCount());
  for (const std::string& line : pairs.Lines()) query += "&" + line;
  return query;
}

void TQBWebUpdate1Thread::Execute() {
  try {
    const std::string query = BuildQuery();
    try {
      FResult = AskServer(query);
    } catch (const std::exception& e) {
      FServices.Log.LogException(e, "wu1thread");
    }
    // A failed exchange is logged and leaves FResult unchanged, so it stays UNKNOWN.
    if (FResult.empty()) FResult = kUnknown;
  } catch (...) {
    // Facts that cannot be gathered end the check without a request.
  }
}

// The exchange and the reading of its answer. An exchange that did not
// complete reads as an empty answer.
std::string TQBWebUpdate1Thread::AskServer(const std::string& query) const {
  const TUrlParts url = PlainHttpUrl(FSettings.UpdateURL);
  const std::string request = UpdateRequestHead(url, query, FSettings.AppId, FSettings.AppVersion);
  const auto answer = ExchangePlainHttp(url, request, FSettings.Limits, FStop);
  return UpdateResultOfAnswer(answer ? answer->Body : std::string());
}

void TQBWebUpdate1Thread::DeliverResult() {
  try {
    FServices.MainQueue.Send([this] { FOnResult(FResult); });
  } catch (...) {
    // The owner's failures are its own; the check ends either way.
  }
}

}  // namespace kld
