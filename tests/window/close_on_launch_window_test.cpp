// Close-on-launch through the real window, as a player meets it: the setting
// on, a launch started from the page's command palette with the keyboard, the
// window iconified once the game is ready, and the launcher still running and
// following the game until its window is closed.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account.hpp"
#include "desktop_tools.hpp"
#include "fake_game.hpp"
#include "launcher_fixture.hpp"
#include "platform/fs.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::json;
using qv::testing::LauncherProcess;
using qv::testing::sh;

// The file's bytes, or "" when it cannot be read (a process that has gone).
std::string readFile(const std::string& path) { return fs::readFile(path).value_or(""); }

// A process that has not ended (a zombie has ended; only its parent has not looked yet).
bool running(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Processes whose command line holds every one of `parts`.
std::vector<pid_t> processesWith(const std::vector<std::string>& parts) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readFile(entry.path() / "cmdline");
    bool all = !cmd.empty();
    for (const auto& part : parts) all = all && cmd.find(part) != std::string::npos;
    if (all) found.push_back(std::stoi(name));
  }
  return found;
}

class CloseOnLaunchWindow : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    writeEndpoints();
    ASSERT_TRUE(fake::installFakeVersion(gameDir(), opts).has_value());
    // Ready at once, then running until it is ended.
    dir.write(".minecraft/versions/" + opts.id + "/fakegame.properties",
              "ready.after=0\nforever=true\nlatest.log=running\n");
    auto steve = OfflineAccount("Steve");
    ASSERT_TRUE(steve.has_value());
    Accounts(dir.path()).Put(*steve);
    json config = json::parse(dir.read("config.json"));
    config["account"] = steve->ID;
    config["closeOnLaunch"] = true;
    dir.write("config.json", config.dump());
  }

  // Nothing this test started, directly or through the launcher, outlives it.
  void TearDown() override {
    window.reset();  // first, so it starts no game after the look below
    for (pid_t pid : game()) ::kill(pid, SIGKILL);
    LauncherTest::TearDown();
  }

  // Polls `done` until it holds, for at most `limit` and never past the
  // test's own deadline, which leaves the clean-up time within CTest's limit.
  bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) const {
    auto until = std::min(std::chrono::steady_clock::now() + limit, deadline);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  // The fake game the launcher started for this test's game folder.
  std::vector<pid_t> game() const { return processesWith({gameDir(), opts.mainClass}); }

  static std::string state(const std::string& id) {
    return sh("xprop -id " + id + " WM_STATE _NET_WM_STATE 2>&1");
  }
  static bool iconic(const std::string& id) {
    return state(id).find("Iconic") != std::string::npos;
  }
  static std::string active() {
    std::string id = sh("xdotool getactivewindow 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }

  fake::FakeVersionOptions opts;
  std::unique_ptr<LauncherProcess> window;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 150s;
};

TEST_F(CloseOnLaunchWindow, LaunchFromThePaletteIconifiesTheWindowAndTheLauncherFollowsTheGame) {
  window = std::make_unique<LauncherProcess>(dir.path(), dir.file("endpoints.json"),
                                             LauncherProcess::Mode::Window);
  ASSERT_TRUE(window->started());
  std::string id = qv::testing::waitForLauncherWindow();
  ASSERT_FALSE(id.empty()) << window->err();
  pid_t launcherPid = std::atoi(sh("xdotool getwindowpid " + id).c_str());
  ASSERT_GT(launcherPid, 0);

  // The page's first look at the state selects the only instance and saves
  // that choice: from then on its palette knows the instance to launch.
  ASSERT_TRUE(waitUntil([&] {
    json config = json::parse(dir.read("config.json"), nullptr, false);
    return config.is_object() && config.value("selected", "") == opts.id;
  })) << dir.read("config.json");
  // The answer drawn and the start-up splash faded, as a player would wait.
  std::this_thread::sleep_for(2500ms);
  qv::testing::screenshot("close_on_launch");

  sh("timeout 10 xdotool windowactivate --sync " + id);
  ASSERT_TRUE(waitUntil([&] { return active() == id; })) << "active: " << active();
  sh("xdotool key ctrl+k");
  std::this_thread::sleep_for(500ms);
  sh("xdotool type --delay 60 launch");
  std::this_thread::sleep_for(500ms);
  sh("xdotool key Return");

  EXPECT_TRUE(waitUntil([&] { return iconic(id); })) << state(id);
  ASSERT_TRUE(waitUntil([&] { return !game().empty(); })) << window->err();
  pid_t gamePid = game().front();
  EXPECT_TRUE(waitUntil([&] {
    return readFile(gameDir() + "/versions/" + opts.id + "/logs/latest.log") == "running";
  }));
  EXPECT_TRUE(running(gamePid));
  EXPECT_TRUE(running(launcherPid));

  // The game ends (killed, as a crash would end it); the launcher notices
  // (it reaps its child) and keeps running.
  ::kill(gamePid, SIGKILL);
  EXPECT_TRUE(
      waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(gamePid)); }));
  EXPECT_TRUE(running(launcherPid));

  // The player brings the window back and closes it. The window manager's
  // close acts on the window it has focused: the keys wait for that.
  sh("xdotool windowmap " + id);
  sh("timeout 10 xdotool windowactivate --sync " + id);
  EXPECT_TRUE(waitUntil([&] { return !iconic(id) && active() == id; }))
      << state(id) << "active: " << active();
  sh("xdotool key alt+F4");
  bool ended = waitUntil([&] { return !running(launcherPid); });
  if (!ended) ADD_FAILURE() << "the launcher did not end when its window was closed\n" << state(id);
  if (!ended) ::kill(launcherPid, SIGKILL);
  auto code = window->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << window->err();
  EXPECT_EQ(window->out(), "");
}

}  // namespace
}  // namespace qv
