/*
 * Checks which targets OpenPath accepts and that each reaches xdg-open as one unchanged argument.
 * The fixture puts its stub on PATH before each test, and received waits for the file the stub
 * leaves behind. The remaining tests cover relative paths and a machine without an opener.
 */
#include "platform/shell_open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

// A stand-in xdg-open first on PATH that writes down its arguments, one per
// line, so nothing is opened on the machine running the tests.
class ShellOpenTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    // The list is written under a temporary name and then renamed, so received, which polls for
    // the final name, cannot read half of it.
    std::string stub =
        sandbox.write("bin/xdg-open",
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                      "mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(stub.c_str(), 0755);
    // The system folders stay on PATH because the stub itself needs mv.
    path.emplace("PATH", sandbox.file("bin") + ":/usr/bin:/bin");
  }

  // What the stub received; waits for it, since OpenPath does not.
  std::string received() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(sandbox.file("bin/xdg-open.args")) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sandbox.read("bin/xdg-open.args");
  }

  std::optional<testing::ScopedEnv> path;
};

TEST_F(ShellOpenTest, HandsAddressesAndFoldersOverAsOneArgument) {
  ASSERT_TRUE(OpenPath("https://example.com/a?b=1&c=$(id)"));
  EXPECT_EQ(received(), "https://example.com/a?b=1&c=$(id)\n");
  // Without this, the next received would find the old file and return the first address again.
  std::filesystem::remove(sandbox.file("bin/xdg-open.args"));

  std::string folder = sandbox.mkdir("game dir; rm -rf ~");
  ASSERT_TRUE(OpenPath(folder));
  EXPECT_EQ(received(), folder + "\n");
}

TEST_F(ShellOpenTest, RefusesWhatIsNeitherAnAddressNorAnExistingPath) {
  // Only https addresses with a clean host and existing paths may pass. "--help" would be taken as
  // an option by the opener, and the line break would split one target in two.
  for (const std::string& target :
       std::vector<std::string>{"http://example.com", "file:///etc/passwd", "--help", "https://",
                                "https://a b", "https://x\n--y", "", "/no/such/folder/anywhere"}) {
    EXPECT_FALSE(OpenPath(target)) << target;
  }
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("bin/xdg-open.args")));
}

TEST(OpenableTargetTest, RelativePathsBecomeAbsolute) {
  testing::TempDir dir;
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  dir.mkdir("-rf");
  // As an absolute path the name starts with a slash, so the opener cannot take "-rf" for an
  // option.
  std::string target = openableTarget("-rf");
  // The working folder is process-wide, so it is put back before the check and before the
  // temporary folder goes away.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(target, dir.path() + "/-rf");
}

TEST(ShellOpenMissingTest, ReportsAnOpenerThatCannotStart) {
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path());
  auto got = OpenPath("https://example.com/");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("无法启动 xdg-open：")) << got.error().text();
}

}  // namespace
}  // namespace qv::platform
