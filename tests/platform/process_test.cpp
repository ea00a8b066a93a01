/*
 * Starts real shell scripts through Process and checks what they see and what the launcher learns
 * about them: arguments, folder, environment, inherited descriptors, session, signals and nice
 * value. Scripts report on themselves by printing, often from their own /proc entries. A test
 * starts the process, drains its output and only then waits for the exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

class ProcessTest : public testing::SandboxedTest {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    std::string p = sandbox.write(name, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // Reads until the stream ends. An error also ends the loop, so a failed read shows up as missing
  // text.
  static std::string drain(Process& p, Stream s) {
    std::string all;
    char buf[4096];
    for (;;) {
      auto n = p.read(s, buf, sizeof buf);
      if (!n || *n == 0) return all;
      all.append(buf, *n);
    }
  }
};

TEST_F(ProcessTest, ArgumentsFolderEnvironmentAndStreams) {
  // A descriptor the launcher holds open without close-on-exec must not reach the game.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ProcessSpec spec;
  // The fifth argument is the number of the leaked descriptor. readlink succeeds only if the
  // script still has it open, so "closed" is printed when it was not inherited.
  spec.program = script("show", R"(printf '%s\n' "$@"
pwd
echo "env=$QV_TEST_VAR"
readlink /proc/$$/fd/$5 || echo closed
echo to-err >&2
exit 7
)");
  spec.args = {"a b", "$HOME;`id`", "", "*", std::to_string(leaked)};
  spec.workDir = sandbox.mkdir("run dir");
  spec.extraEnv = {{"QV_TEST_VAR", "x y"}};
  auto p = Process::start(spec);
  ::close(leaked);
  ASSERT_TRUE(p) << p.error().text();
  std::string err;
  // Both pipes are read at once, because a child that fills the one nobody reads would block and
  // the other would not end. err may be looked at only after the join.
  std::thread errReader([&] { err = drain(**p, Stream::Err); });
  std::string out = drain(**p, Stream::Out);
  errReader.join();
  auto code = (*p)->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7);
  // The empty third argument shows as a blank line, and the "*" stays a star, so neither was
  // dropped or expanded.
  EXPECT_EQ(out, "a b\n$HOME;`id`\n\n*\n" + std::to_string(leaked) + "\n" + spec.workDir +
                     "\nenv=x y\nclosed\n");
  EXPECT_EQ(err, "to-err\n");
  EXPECT_FALSE((*p)->priorityRaised());
}

TEST_F(ProcessTest, ProcessThatOutlivesTheLauncherHasItsOwnSessionAndIgnoresBrokenPipes) {
  // Session id (field 6 of stat, the name has no spaces) and the ignored signals.
  std::string body = "cut -d' ' -f6 /proc/$$/stat\ngrep SigIgn /proc/$$/status | cut -f2\n";
  for (bool outlives : {false, true}) {
    ProcessSpec spec;
    spec.program = script("sess", body);
    spec.outlivesLauncher = outlives;
    auto p = Process::start(spec);
    ASSERT_TRUE(p) << p.error().text();
    std::string out = drain(**p, Stream::Out);
    ASSERT_EQ((*p)->wait().value_or(-1), 0);
    auto nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    long sid = std::stol(out.substr(0, nl));
    unsigned long ignored = std::stoul(out.substr(nl + 1), nullptr, 16);
    // Without the flag the child shares the session of this test; with it the ids must differ.
    EXPECT_EQ(sid == ::getsid(0), !outlives) << out;
    // SigIgn is a hexadecimal mask where signal n has bit n - 1. SIGPIPE is 13, so the mask to
    // look for is 0x1000.
    EXPECT_EQ((ignored & (1ul << (SIGPIPE - 1))) != 0, outlives) << out;
  }
}

TEST_F(ProcessTest, KilledProcessReportsTheSignalAndKillAfterTheEndIsHarmless) {
  ProcessSpec spec;
  spec.program = script("hang", "echo started\nexec sleep 60\n");
  auto p = Process::start(spec);
  ASSERT_TRUE(p);
  char buf[64];
  auto n = (*p)->read(Stream::Out, buf, sizeof buf);
  // Having read the first output, the test knows the script was running before it is killed.
  ASSERT_TRUE(n && *n > 0);
  (*p)->kill();
  auto code = (*p)->wait();
  ASSERT_TRUE(code);
  // Death by a signal is reported as 128 plus its number, so SIGKILL gives 137. A second wait must
  // repeat that.
  EXPECT_EQ(*code, 128 + 9);
  (*p)->kill();
  EXPECT_EQ((*p)->wait().value_or(-1), 128 + 9);
}

TEST_F(ProcessTest, StartFailuresAndPriority) {
  ProcessSpec missing;
  missing.program = sandbox.file("no-such-program");
  EXPECT_FALSE(Process::start(missing));
  ProcessSpec badFolder;
  badFolder.program = script("ok", "exit 0\n");
  badFolder.workDir = sandbox.file("no-such-folder");
  EXPECT_FALSE(Process::start(badFolder));
  ProcessSpec plain;
  plain.program = sandbox.file("plain.txt");
  sandbox.write("plain.txt", "not a program");
  EXPECT_FALSE(Process::start(plain));

  // Raised priority is a lower nice value when the system permits it, and
  // reported as not applied otherwise.
  ProcessSpec high;
  // Field 19 of stat is the nice value; as in the session test, the script's name must hold no
  // space for the count to fit.
  high.program = script("nice", "cut -d' ' -f19 /proc/$$/stat\n");
  high.highPriority = true;
  auto p = Process::start(high);
  ASSERT_TRUE(p);
  std::string out = drain(**p, Stream::Out);
  ASSERT_TRUE((*p)->wait());
  errno = 0;
  int mine = ::getpriority(PRIO_PROCESS, 0);
  // From a nice value of 0, a raised process prints -5 and one without permission prints 0.
  int expected = (*p)->priorityRaised() ? mine - 5 : mine;
  EXPECT_EQ(out, std::to_string(expected) + "\n");
}

}  // namespace
}  // namespace qv::platform
