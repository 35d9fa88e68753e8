// Command lines built for CreateProcess and ShellExecute split back into the
// same arguments by the system's own splitting rules.

#include "platform/win32/windows_api.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/command_line.h"

namespace kld::platform::win32 {
namespace {

// Each char becomes one wchar_t of the same value, so only ASCII text survives the trip; every
// case below is ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The arguments CommandLineToArgvW finds after a program name.
std::vector<std::string> SplitBySystem(const std::string& arguments) {
  int count = 0;
  // CommandLineToArgvW reads the first token by the program-name rules, so a fixed name goes first
  // and index 0 is skipped below; `count` starts at 0, so the loop adds nothing if the call never
  // sets it.
  const std::wstring line = L"program.exe " + Wide(arguments);
  LPWSTR* split = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(Narrow(split[i]));
  ::LocalFree(split);
  return out;
}

TEST(CommandLineTest, ArgumentsSurviveTheSystemsSplitting) {
  // Each case needs a different splitting rule. An empty argument survives only in quotes.
  // Backslashes count only before a quote, so `C:\Program Files\KLD\`, quoted for its blank, ends
  // with a backslash right before the closing quote.
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {"two words"},
      {""},
      {"a", "", "b"},
      {"say \"hi\""},
      {"C:\\Program Files\\KLD\\"},
      {"back\\\\slashes\\\\", "trail\\"},
      {"\\\"quoted\\\"", "tab\there"},
      {"vodizedazadad2", "KLDUploader"},
  };
  for (const auto& arguments : cases) {
    const std::string line = JoinArguments(arguments);
    EXPECT_EQ(SplitBySystem(line), arguments) << line;
  }
}

// Text without blanks passes unchanged. An empty argument becomes a pair of quotes so that it
// still counts as one argument.
TEST(CommandLineTest, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(QuoteArgument("C:\\dir\\updater.exe"), "C:\\dir\\updater.exe");
  EXPECT_EQ(QuoteArgument("C:\\Program Files\\updater.exe"), "\"C:\\Program Files\\updater.exe\"");
  EXPECT_EQ(QuoteArgument(""), "\"\"");
}

}  // namespace
}  // namespace kld::platform::win32
