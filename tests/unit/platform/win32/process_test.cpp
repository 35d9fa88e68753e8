// Programs started with a captured output on Windows, run through the
// system's command interpreter.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace kld::platform {
namespace {

TEST(Win32RunCapturedTest, CollectsOutputAndErrorOutputAndTheExitCode) {
  std::string output = "stale";
  EXPECT_EQ(RunCaptured({"cmd.exe", "/c", "echo out& echo err 1>&2& exit 7"}, output), 7);
  EXPECT_NE(output.find("out"), std::string::npos) << output;
  EXPECT_NE(output.find("err"), std::string::npos) << output;
  EXPECT_LT(output.find("out"), output.find("err")) << output;
}

TEST(Win32RunCapturedTest, AProgramThatCannotStartGivesMinusOneAndNoOutput) {
  std::string output = "stale";
  EXPECT_EQ(RunCaptured({"C:\\no such folder\\updater.exe"}, output), -1);
  EXPECT_EQ(output, "");
  EXPECT_EQ(RunCaptured({}, output), -1);
  EXPECT_EQ(RunCaptured({""}, output), -1);
}

TEST(Win32RunCapturedTest, ArgumentsWithBlanksAndQuotesReachTheProgram) {
  std::string output;
  // cmd.exe takes the rest of its command line as it stands, so the quotes
  // the argument needed are visible in what echo prints.
  EXPECT_EQ(RunCaptured({"cmd.exe", "/c", "echo", "a b", "say \"hi\""}, output), 0);
  EXPECT_EQ(output, "\"a b\" \"say \\\"hi\\\"\"\r\n");
}

}  // namespace
}  // namespace kld::platform
