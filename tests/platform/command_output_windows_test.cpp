// Short programs on Windows, run on the stand-in for javaw.exe: both streams
// and the exit code come back, arguments pass unchanged, and a program that
// keeps running is ended at the time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/command_output.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

TEST(CommandOutputTest, CollectsBothStreamsTheExitCodeAndEndsAtTheTimeout) {
  auto out = runCommand(QV_FAKE_JAVAW, {"a b", "%PATH%", "--stderr", "to-err", "--exit", "3"}, 30s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->exitCode, 3);
  EXPECT_NE(out->output.find("[fakegame] arg a b"), std::string::npos) << out->output;
  EXPECT_NE(out->output.find("[fakegame] arg %PATH%"), std::string::npos) << out->output;
  EXPECT_NE(out->output.find("to-err"), std::string::npos) << out->output;

  auto cut = runCommand(QV_FAKE_JAVAW, {"--exit", "0"}, 30s, 16);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->output.size(), 16u);

  auto hung = runCommand(QV_FAKE_JAVAW, {"--wait"}, 1s);
  ASSERT_FALSE(hung);
  EXPECT_NE(hung.error().text().find("运行超时"), std::string::npos) << hung.error().text();

  EXPECT_FALSE(runCommand("C:\\no-such-program.exe", {}, 1s));
}

}  // namespace
}  // namespace qv::platform
