#pragma once
// The update check: a thread that tells the update server a few facts about
// the machine and the installation, reads which version is the newest one
// for it, and hands one text to its owner on the main thread: that version,
// "BLOCKED" when the server says the installation must not update, or
// "UNKNOWN" when no usable answer came. Each check is a thread of its own
// that frees itself; it never retries.

#include <functional>
#include <stop_token>
#include <string>

#include "base/string_list.h"
#include "common/session_log.h"
#include "platform/call_queue.h"
#include "platform/clock.h"
#include "platform/machine_info.h"
#include "reporting/sliced_connection.h"
#include "reporting/worker_threads.h"
#include "transport/url_parts.h"

namespace kld {

struct TWebUpdateSettings {
  std::string UpdateURL;   // the prefix up to and including the "?" of the query
  std::string AppId;
  std::string AppVersion;
  std::string ExeName;     // the executable's file name, "A" to "Z" lowered
  TExchangeLimits Limits;
};

// What the checks use of the process; everything must outlive every check.
struct TWebUpdateServices {
  const platform::MachineInfo& Machine;
  platform::Clock& Clock;          // the tick count of the query
  TSessionLog& Log;                // the exception block of a failed exchange
  platform::MainThreadQueue& MainQueue;  // where the result is delivered
};

// Adds the line key=value, every blank of value turned into a hyphen, unless
// value is empty. Nothing else is encoded.
void AddQueryValue(TStringList& pairs, const std::string& key, const std::string& value);

// The request head: "POST " + the URL's path and query + query +
// " HTTP/1.0", Host and User-Agent; no body.
std::string UpdateRequestHead(const TUrlParts& url, const std::string& query,
                              const std::string& appId, const std::string& appVersion);

// What an answer body says: "BLOCKED" when its "blocked" value is exactly
// "1", else its "version" value ("" when there is none). The body is read as
// name=value lines up to a NUL byte; names match without regard to case and
// the first matching line wins.
std::string UpdateResultOfAnswer(const std::string& body);

class TQBWebUpdate1Thread {
 public:
  using TResultHandler = std::function<void(const std::string& version)>;

  // userName is sent under "un"; when it is empty the machine's user name is
  // sent. The result is "UNKNOWN" until the body sets it.
  TQBWebUpdate1Thread(TWebUpdateSettings settings, const TWebUpdateServices& services,
                      std::string userName, TResultHandler onResult, std::stop_token stop);

  // Runs a check on a thread of workers, which delivers the result and then
  // frees itself. The creator keeps nothing. False, with nothing delivered,
  // when no thread could be started. Never raises.
  static bool Start(TWebUpdateSettings settings, const TWebUpdateServices& services,
                    std::string userName, TResultHandler onResult, std::stop_token stop,
                    TWorkerThreads& workers);

  // The body: gathers the facts, asks the server, reads the answer into the
  // result. A failure while gathering ends it silently, with no request
  // sent; an exception of the exchange or of reading the answer is written
  // to the session log as "wu1thread". Never raises.
  void Execute();

  // Runs onResult(result) on the main thread and waits until it has run.
  // An exception of onResult, or a main thread that no longer takes calls,
  // is swallowed.
  void DeliverResult();

  const std::string& Result() const { return FResult; }

  // "ck=" + the tick count, then "&" + key=value for the facts that are not
  // empty: sys, cname, own, company, un, hds, exe, id, appver. Raises what
  // reading a fact raises.
  std::string BuildQuery() const;

 private:
  std::string AskServer(const std::string& query) const;

  TWebUpdateSettings FSettings;
  TWebUpdateServices FServices;
  std::string FUserName;
  TResultHandler FOnResult;
  std::string FResult;
  std::stop_token FStop;
};

}  // namespace kld
