/*
 * Runs small shell scripts through runCommand and checks what comes back: the exit code, the
 * captured text, the size cap and the time limit. Each script is written into the test's sandbox
 * and made executable first, and its path is then passed as the program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/command_output.hpp"
#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

class CommandOutputTest : public testing::SandboxedTest {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    std::string p = sandbox.write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

TEST_F(CommandOutputTest, CollectsBothStreamsAndTheExitCode) {
  auto out = runCommand(script("both", "echo out; echo err >&2; echo \"$1|$2\"; exit 3\n"),
                        {"a b", "$HOME;`x`"}, 10s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->exitCode, 3);
  EXPECT_NE(out->output.find("out\n"), std::string::npos);
  EXPECT_NE(out->output.find("err\n"), std::string::npos);
  EXPECT_NE(out->output.find("a b|$HOME;`x`"), std::string::npos);  // no shell in between

  // The script writes 100000 bytes against a cap of 1000. Output over the cap is cut, and the call
  // still counts as a success.
  auto capped = runCommand(script("loud", "head -c 100000 /dev/zero\n"), {}, 10s, 1000);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->output.size(), 1000u);
}

TEST_F(CommandOutputTest, HangingProgramsAreKilledAtTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  // With exec, sleep replaces the shell, so the process that gets killed is the sleeping one
  // itself.
  auto hung = runCommand(script("hang", "exec sleep 30\n"), {}, 300ms);
  EXPECT_FALSE(hung);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Closing the output early does not let a program run past the timeout either.
  auto quiet = runCommand(script("quiet", "exec >/dev/null 2>&1; exec sleep 30\n"), {}, 300ms);
  EXPECT_FALSE(quiet);

  EXPECT_FALSE(runCommand(sandbox.file("absent"), {}, 1s));
}

}  // namespace
}  // namespace qv::platform
