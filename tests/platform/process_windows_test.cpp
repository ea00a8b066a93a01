// Processes on Windows, run on the stand-in for javaw.exe: the command line
// must reach the child as the same argument vector, whatever the arguments
// hold, and the pipes, folder, environment and exit code must come through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

class ProcessTest : public testing::SandboxedTest {
 protected:
  static std::string drain(Process& p, Stream s) {
    std::string all;
    char buf[4096];
    for (;;) {
      auto n = p.read(s, buf, sizeof buf);
      if (!n || *n == 0) return all;
      all.append(buf, *n);
    }
  }
  // The stand-in's output without carriage returns.
  static std::string lines(std::string s) {
    std::erase(s, '\r');
    return s;
  }
};

TEST_F(ProcessTest, ArgumentsFolderEnvironmentStreamsAndExitCode) {
  const std::vector<std::string> awkward = {
      "a b",          "",     "say \"hi\"",  "C:\\path with\\",
      "trailing\\\\", "\\\"", "雀岚 启动器", "-Dx=%PATH%"};
  ProcessSpec spec;
  spec.program = QV_FAKE_JAVAW;
  spec.args = awkward;
  spec.args.insert(spec.args.end(), {"--stderr", "to-err", "--exit", "4294967295"});
  // Made through our own wide calls: std::filesystem takes narrow names in
  // the C++ "C" locale's code page on this runtime, not as UTF-8.
  spec.workDir = sandbox.file("run folder 文件夹");
  ASSERT_TRUE(fs::makeDirs(spec.workDir));
  spec.extraEnv = {{"QV_TEST_VAR", "x y"}, {"QV_OTHER", "雀"}};
  auto p = Process::start(spec);
  ASSERT_TRUE(p) << p.error().text();
  std::string err;
  std::string out = lines(drain(**p, Stream::Out));
  err = lines(drain(**p, Stream::Err));
  auto code = (*p)->wait();
  ASSERT_TRUE(code);
  // Exit statuses are unsigned 32-bit.
  EXPECT_EQ(*code, 4294967295LL);

  std::string cwd = spec.workDir;
  std::replace(cwd.begin(), cwd.end(), '/', '\\');
  std::string expected = "[fakegame] cwd " + cwd + "\n";
  for (const std::string& a : spec.args) expected += "[fakegame] arg " + a + "\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_NE(out.find("[fakegame] env QV_TEST_VAR=x y\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[fakegame] env QV_OTHER=雀\n"), std::string::npos) << out;
  EXPECT_EQ(err, "to-err\n");
}

TEST_F(ProcessTest, AGameThatOutlivesTheLauncherStartsAndIsKilled) {
  for (bool outlives : {false, true}) {
    ProcessSpec spec;
    spec.program = QV_FAKE_JAVAW;
    spec.args = {"--wait"};
    spec.outlivesLauncher = outlives;
    spec.highPriority = outlives;
    auto p = Process::start(spec);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ((*p)->priorityRaised(), outlives);
    std::string seen;
    char buf[256];
    while (seen.find("running until killed") == std::string::npos) {
      auto n = (*p)->read(Stream::Out, buf, sizeof buf);
      ASSERT_TRUE(n && *n > 0) << seen;
      seen.append(buf, *n);
    }
    (*p)->kill();
    EXPECT_TRUE((*p)->wait());
    (*p)->kill();  // harmless once it ended
    EXPECT_TRUE((*p)->wait());
  }
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
  ProcessSpec missing;
  missing.program = sandbox.file("no-such-program.exe");
  EXPECT_FALSE(Process::start(missing));
  ProcessSpec badFolder;
  badFolder.program = QV_FAKE_JAVAW;
  badFolder.workDir = sandbox.file("no-such-folder");
  EXPECT_FALSE(Process::start(badFolder));
  ProcessSpec plain;
  plain.program = sandbox.write("plain.exe", "not a program");
  EXPECT_FALSE(Process::start(plain));
}

}  // namespace
}  // namespace qv::platform
