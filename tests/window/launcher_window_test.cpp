// The real launcher binary with and without a display: a window and no
// address on standard output, closing ends it with status 0, and without a
// display it falls back to headless with a note.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "desktop_tools.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::sh;

std::string drain(platform::Process& p, platform::Stream s) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = p.read(s, buf, sizeof buf);
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

// The launcher with its own data folder and the given extra environment.
std::unique_ptr<platform::Process> startLauncher(
    const qv::testing::TempDir& data, std::vector<std::pair<std::string, std::string>> env) {
  platform::ProcessSpec spec;
  spec.program = std::string(QV_BINARY_DIR) + "/quillaven";
  env.push_back({"QUILLAVEN_DATA", data.path()});
  env.push_back({"XDG_CONFIG_HOME", data.file("xdg-config")});
  spec.extraEnv = std::move(env);
  auto p = platform::Process::start(spec);
  return p ? std::move(*p) : nullptr;
}

TEST(LauncherWindow, ShowsTheWindowWithoutPrintingTheAddressAndClosesWithStatusZero) {
  qv::testing::TempDir data;
  auto p = startLauncher(data, {});
  ASSERT_TRUE(p);
  std::string out, err;
  std::thread outReader([&] { out = drain(*p, platform::Stream::Out); });
  std::thread errReader([&] { err = drain(*p, platform::Stream::Err); });

  std::string id = qv::testing::waitForLauncherWindow(20s);
  ASSERT_FALSE(id.empty()) << err;
  std::this_thread::sleep_for(1500ms);  // let the page paint
  qv::testing::screenshot("launcher");
  EXPECT_TRUE(std::filesystem::is_directory(data.file("webview")));

  // The window manager's close, as the system's own close would come.
  sh("xdotool windowactivate --sync " + id + " key alt+F4");
  auto code = p->wait();
  outReader.join();
  errReader.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << err;
  EXPECT_EQ(out, "");
}

// A session bus of the test's own, as a desktop session has one; its address.
struct SessionBus {
  std::unique_ptr<platform::Process> daemon;
  std::string address;
};
SessionBus startSessionBus() {
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/dbus-daemon";
  spec.args = {"--session", "--nofork", "--print-address=1"};
  SessionBus bus;
  auto p = platform::Process::start(spec);
  if (!p) return bus;
  bus.daemon = std::move(*p);
  char c;
  while (bus.address.size() < 4096) {
    auto n = bus.daemon->read(platform::Stream::Out, &c, 1);
    if (!n || *n == 0 || c == '\n') break;
    bus.address += c;
  }
  return bus;
}

// Whether the window is shown, not iconified.
bool viewable(const std::string& id) {
  return sh("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
}

// Waits (at most 10 s) until the window is shown or hidden as asked.
bool becomes(const std::string& id, bool shown) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (viewable(id) != shown) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

TEST(LauncherWindow, ALaterStartOnTheSameFolderRaisesTheFirstWindowAndEndsWithZero) {
  // With a session bus the desktop's application id carries the command line
  // over; without one the data folder's lock and channel do.
  for (bool withBus : {true, false}) {
    SCOPED_TRACE(withBus ? "session bus" : "no session bus");
    SessionBus bus;
    std::vector<std::pair<std::string, std::string>> env{{"DBUS_SESSION_BUS_ADDRESS", ""}};
    if (withBus) {
      bus = startSessionBus();
      ASSERT_FALSE(bus.address.empty());
      env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address}};
    }
    qv::testing::TempDir data;
    auto first = startLauncher(data, env);
    ASSERT_TRUE(first);
    std::string id = qv::testing::waitForLauncherWindow(20s);
    ASSERT_FALSE(id.empty());
    sh("xdotool windowminimize " + id);
    ASSERT_TRUE(becomes(id, false));

    auto second = startLauncher(data, env);
    ASSERT_TRUE(second);
    std::string err = drain(*second, platform::Stream::Err);
    auto code = second->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << err;
    // The first window came back; no second one opened.
    EXPECT_TRUE(becomes(id, true));
    EXPECT_EQ(sh("xdotool search --onlyvisible --name '^Quillaven 雀岚启动器$'"), id + "\n");

    sh("xdotool windowactivate --sync " + id + " key alt+F4");
    EXPECT_EQ(first->wait().value(), 0);
    if (bus.daemon) bus.daemon->kill();
  }
}

TEST(LauncherWindow, WithoutDisplayRunsHeadlessAndSaysSo) {
  qv::testing::TempDir data;
  auto p =
      startLauncher(data, {{"DISPLAY", ":4999"}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}});
  ASSERT_TRUE(p);
  std::string line;
  char c;
  while (line.size() < 4096) {
    auto n = p->read(platform::Stream::Out, &c, 1);
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(http://127\.0\.0\.1:\d+/#[0-9a-f]{32})")))
      << line;
  p->kill();
  std::string err = drain(*p, platform::Stream::Err);
  (void)p->wait();
  EXPECT_NE(err.find("无窗口模式"), std::string::npos) << err;
}

}  // namespace
}  // namespace qv
