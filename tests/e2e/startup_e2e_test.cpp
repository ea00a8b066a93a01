// The real binary closed right after it starts: the start-up work (its
// waits of 1.2 s and 20 s, the Java detection, the pre-warm, the cache trims)
// must not hold up the exit.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher_fixture.hpp"

extern char** environ;

namespace qv {
namespace {

using namespace std::chrono_literals;

class StartupE2E : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    writeEndpoints();
    for (int i = 0; i < 100; ++i) {
      std::string id = "inst-" + std::to_string(i);
      dir.write(".minecraft/versions/" + id + "/" + id + ".json",
                R"({"id":")" + id + R"(","mainClass":"net.minecraft.client.main.Main"})");
    }
    dir.write("config.json", R"({"source": "official", "threads": 8, "selected": "inst-7"})");
  }

  // Starts the binary headless with this data folder; its standard output on a pipe.
  bool spawn() {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env = {
        "QUILLAVEN_DATA=" + dir.path(), "QUILLAVEN_ENDPOINTS=" + dir.file("endpoints.json"),
        "XDG_CONFIG_HOME=" + dir.file("xdg-config"), "HOME=" + dir.path(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::string(QV_BINARY_DIR) + "/quillaven";
    char headless[] = "--headless";
    char* argv[] = {program.data(), headless, nullptr};
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid = -1;
      return false;
    }
    outFd = out[0];
    return true;
  }

  // The first line of standard output, waiting at most a minute for it.
  std::string firstLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && line.size() < 4096) {
      pollfd p{outFd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(outFd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) ::close(outFd);
    LauncherTest::TearDown();
  }

  pid_t pid = -1;
  int outFd = -1;
};

TEST_F(StartupE2E, ClosedAtOnceExitsAtOnce) {
  ASSERT_TRUE(spawn());
  ASSERT_TRUE(
      std::regex_match(firstLine(), std::regex(R"(http://127\.0\.0\.1:\d+/#[0-9a-f]{32})")));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // Well inside the first start-up wait (1.2 s from the start), let alone
  // the second (20 s): a launcher held by them would still be running. A
  // bound, not a measurement.
  const auto deadline = std::chrono::steady_clock::now() + 800ms;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(ended, pid) << "the launcher was still running 800 ms after it was told to stop";
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qv
