/*
 * Builds the error report as a tree of TReportElement values and writes it out as text.
 * BuildErrorReport takes plain copies made by ReportAppInfoOf and ReportedExceptionOf, plus an
 * identifier that the caller makes with ReportIdOf and ReportSuffixOf, and puts the blocks under
 * one root in a fixed order. SerializeErrorReport then walks the tree depth first through
 * WriteElement, the only place where EncodeReportText is applied, so the tree itself holds raw
 * texts.
 */
#include "reporting/report_document.h"

#include <cmath>

#include "base/exceptions.h"
#include "common/machine_identity.h"
#include "platform/class_name.h"
#include "reporting/report_text.h"

namespace kld {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";

std::string ReportBase(const TReportAppInfo& app) {
  if (!app.AppCode.empty() && app.AppCode != "???") return app.AppCode + app.AppRelease;
  return !app.AppId.empty() ? app.AppId : app.AppExeName;
}

TReportElement Leaf(const std::string& name, const std::string& content) {
  return {name, content, {}};
}

TReportElement AppIdElement(const TReportAppInfo& app) {
  return {"appid",
          "",
          {Leaf("appid", app.AppCode), Leaf("apprel", app.AppRelease),
           Leaf("version", app.AppVersion), Leaf("exename", app.AppExeName),
           Leaf("serial", app.AppSerial), Leaf("areq", app.AppAreq), Leaf("ws1id", app.AppId)}};
}

TReportElement MiscElement(const TStringList& misc) {
  TReportElement element{"misc", "", {}};
  for (const std::string& line : misc.Lines()) {
    // A line whose name loses every character here is dropped; two lines that reduce to one name
    // both stay, in their order.
    const std::string name = MiscElementName(TStringList::NameOf(line));
    if (!name.empty()) element.Children.push_back(Leaf(name, TStringList::ValueOf(line)));
  }
  return element;
}

// The machine facts in their order; reading stops at the first one that
// raises, and the facts read so far stay.
TReportElement WindowsElement(const platform::MachineInfo& machine) {
  using Reader = std::string (*)(const platform::MachineInfo&);
  // Captureless lambdas convert to the function pointer Reader, so this table is a static array
  // built once.
  static const std::pair<const char*, Reader> kFacts[] = {
      {"version", [](const platform::MachineInfo& m) { return WindowsVersionText(m); }},
      {"rcompany", [](const platform::MachineInfo& m) { return RegisteredOrgText(m); }},
      {"ruser", [](const platform::MachineInfo& m) { return RegisteredOwnerText(m); }},
      {"pc", [](const platform::MachineInfo& m) { return ComputerNameText(m); }},
      {"un", [](const platform::MachineInfo& m) { return UserNameText(m); }},
      {"biosname", [](const platform::MachineInfo& m) { return BiosNameText(m); }},
  };
  TReportElement element{"windows", "", {}};
  try {
    for (const auto& [name, read] : kFacts) element.Children.push_back(Leaf(name, read(machine)));
  } catch (const std::exception&) {
    // A fact the machine cannot give ends the block; the report goes on.
  }
  return element;
}

void WriteElement(const TReportElement& element, int depth, std::string& out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  const std::string name = EncodeReportText(element.Name);
  // Children take precedence, so Content is ignored on an element that has them. Example: at depth
  // 1, name "pc" and content "A&B" give two blanks, <pc>A&amp;B</pc> and CR LF.
  if (!element.Children.empty()) {
    out += indent + "<" + name + ">" + kCrLf;
    for (const TReportElement& child : element.Children) WriteElement(child, depth + 1, out);
    out += indent + "</" + name + ">" + kCrLf;
  } else if (element.Content.empty()) {
    out += indent + "<" + name + "/>" + kCrLf;
  } else {
    out += indent + "<" + name + ">" + EncodeReportText(element.Content) + "</" + name + ">" + kCrLf;
  }
}

}  // namespace

TReportAppInfo ReportAppInfoOf(const TAppInfo& info) {
  return {info.AppCode,   info.AppRelease, info.AppVersion, info.AppExeName,
          info.AppSerial, info.AppAreq,    info.AppId,      info.AppInfoMisc};
}

TReportedException ReportedExceptionOf(const std::exception& e) {
  // Only the project's Exception type gives Message(); any other std::exception falls back to
  // what().
  const auto* own = dynamic_cast<const Exception*>(&e);
  return {ClassNameOf(e), own != nullptr ? own->Message() : std::string(e.what())};
}

int ReportSuffixOf(double fraction) {
  const double scaled = fraction * 1023;
  double nearest = std::floor(scaled);
  const double rest = scaled - nearest;
  // Rounds half to even by hand. Example: fraction 0.5 scales to 511.5, floor 511 is odd so it
  // becomes 512, result 1536; fraction 0 gives 1024.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(nearest, 2.0) != 0)) nearest += 1;
  return static_cast<int>(nearest) + 1024;
}

std::string ReportIdOf(const TReportAppInfo& app, TDateTime now, int suffix) {
  std::string id = "err_" + ReportBase(app) + "_" + app.AppVersion;
  // With an empty serial its separator goes too, so the time stamp follows the version directly.
  if (!app.AppSerial.empty()) id += "_" + app.AppSerial;
  return id + "_" + FormatDateTime("yyyymmdd.hhnnss", now) + "." + std::to_string(suffix);
}

TReportElement BuildErrorReport(const std::optional<TReportedException>& error,
                                const std::string& comment, const std::string& reportId,
                                const TReportAppInfo& app, const platform::MachineInfo& machine) {
  TReportElement root{"quorbelineErrorReport", "", {}};
  root.Children.push_back(Leaf("message", error ? error->Message : "-not an exception-"));
  root.Children.push_back(Leaf("class", error ? error->ClassName : "null"));
  if (!comment.empty()) root.Children.push_back(Leaf("comment", comment));
  root.Children.push_back(Leaf("error-uniqueid", reportId));
  root.Children.push_back(AppIdElement(app));
  root.Children.push_back(MiscElement(app.AppInfoMisc));
  root.Children.push_back(WindowsElement(machine));
  return root;
}

std::string SerializeErrorReport(const TReportElement& root) {
  std::string out = std::string(kDeclaration) + kCrLf;
  WriteElement(root, 0, out);
  return out;
}

}  // namespace kld
