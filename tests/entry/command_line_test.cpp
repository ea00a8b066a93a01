/*
 * Runs argument lists through parseCommandLine() and compares the outcome with a table, then
 * checks the flags and the one message that the table has no column for. A refused list must come
 * with an error text, an accepted one must give exactly the listed values. The help text is only
 * searched for the option names.
 */
#include "entry/command_line.hpp"

#include <gtest/gtest.h>

namespace qv::entry {
namespace {

TEST(CommandLine, ReadsEveryOptionAndRefusesWhatItDoesNotKnow) {
  // Members a row leaves out stay false or empty and are still compared: the row with only
  // "--headless" also demands an empty launch and server.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool headless = false;
    std::string launch, server;
  } cases[] = {
      {{}, true},
      {{"--headless"}, true, true},
      {{"--launch", "1.20.1"}, true, false, "1.20.1"},
      {{"--launch=Fabric 1.21"}, true, false, "Fabric 1.21"},
      {{"--headless", "--launch", "a", "--server", "mc.example.org"},
       true,
       true,
       "a",
       "mc.example.org"},
      {{"--launch", "a", "--server=mc.example.org:25566"},
       true,
       false,
       "a",
       "mc.example.org:25566"},
      {{"--launch", "a", "--server", "[::1]:25565"}, true, false, "a", "[::1]:25565"},
      {{"--launch", "a", "--server", "127.0.0.1"}, true, false, "a", "127.0.0.1"},
      {{"--launch"}, false},
      {{"--launch", "--headless"}, false},
      {{"--launch="}, false},
      {{"--headless=yes"}, false},
      {{"--server", "mc.example.org"}, false},  // no instance to launch
      {{"--launch", "a", "--server", "mc.example.org:0"}, false},
      {{"--launch", "a", "--server", "mc.example.org:65536"}, false},
      {{"--launch", "a", "--server", "mc.example.org:"}, false},
      {{"--launch", "a", "--server", ":25565"}, false},
      {{"--launch", "a", "--server", "a b"}, false},
      {{"--launch", "a", "--server", "::1"}, false},
      {{"--launch", "a", "--server", "[::1"}, false},
      {{"--bogus"}, false},
      {{"-x"}, false},
      {{"stray"}, false},
  };
  for (const auto& c : cases) {
    auto got = parseCommandLine(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    // Ends the test on a mismatch, so below this an empty result belongs to a row that expects
    // refusal, and reading through got is valid.
    ASSERT_EQ(got.has_value(), c.ok) << shown;
    if (!got) {
      EXPECT_FALSE(got.error().text().empty()) << shown;
      continue;
    }
    EXPECT_EQ(got->headless, c.headless) << shown;
    EXPECT_EQ(got->launch, c.launch) << shown;
    EXPECT_EQ(got->server, c.server) << shown;
  }
  EXPECT_TRUE(parseCommandLine({"--version"})->version);
  EXPECT_TRUE(parseCommandLine({"--help"})->help);
  EXPECT_TRUE(parseCommandLine({"-h"})->help);
  // Compared whole: the message must repeat the option as it was typed.
  EXPECT_EQ(parseCommandLine({"--frobnicate"}).error().text(),
            "未知选项 --frobnicate；运行 quillaven --help 查看用法");
}

TEST(CommandLine, HelpNamesEveryOption) {
  std::string help = helpText();
  for (const char* option : {"--headless", "--launch", "--server", "--version", "--help"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace qv::entry
