#pragma once
// The error report as a document: its identifier, its elements built from
// the caught exception, the comment, the application information and the
// machine facts, and the one way it is written out as text.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/string_list.h"
#include "common/app_info.h"
#include "platform/machine_info.h"

namespace kld {

// A plain copy of the application information that a report carries, taken
// by the caller so the report never reads shared state.
struct TReportAppInfo {
  std::string AppCode;
  std::string AppRelease;
  std::string AppVersion;
  std::string AppExeName;
  std::string AppSerial;
  std::string AppAreq;
  std::string AppId;
  TStringList AppInfoMisc;  // name=value lines, in order
};

// The report's part of a copy of the application information.
TReportAppInfo ReportAppInfoOf(const TAppInfo& info);

// What a report tells of the caught exception.
struct TReportedException {
  std::string ClassName;
  std::string Message;
};

// The class name (the system's own, or the C++ type) and message of e.
TReportedException ReportedExceptionOf(const std::exception& e);

// One element: a name, and either a content text or children. Names and
// contents are kept as they are; encoding happens when the report is written.
struct TReportElement {
  std::string Name;
  std::string Content;
  std::vector<TReportElement> Children;
};

// The suffix that tells reports of one second apart: N + 1024, N the integer
// nearest to fraction * 1023 (a half goes to the even neighbour); with
// 0 <= fraction < 1 a number from 1024 to 2047.
int ReportSuffixOf(double fraction);

// "err_" + base + "_" + AppVersion [+ "_" + AppSerial] + "_" +
// yyyymmdd.hhnnss of now + "." + suffix. The base is AppCode + AppRelease
// unless AppCode is empty or "???"; then AppId, and AppExeName when AppId is
// empty too.
std::string ReportIdOf(const TReportAppInfo& app, TDateTime now, int suffix);

// The report document: "quorbelineErrorReport" with message, class, comment
// (only when not empty), error-uniqueid, appid, misc and windows. Without an
// exception the message is "-not an exception-" and the class "null". The
// machine facts of "windows" are read in order; the first that raises ends
// the block, keeping the facts read before it.
TReportElement BuildErrorReport(const std::optional<TReportedException>& error,
                                const std::string& comment, const std::string& reportId,
                                const TReportAppInfo& app, const platform::MachineInfo& machine);

// The file text: the XML declaration (version 1.0, encoding iso-8859-1),
// then one element per line, indented by two blanks per depth, "<name/>" for
// an element without children and content; names and contents encoded by
// EncodeReportText; every line ends in CR LF.
std::string SerializeErrorReport(const TReportElement& root);

}  // namespace kld
