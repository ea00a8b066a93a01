// The desktop window on a Wayland compositor (see with_wayland.sh): it opens
// at its size, the title-bar bridge maximises and restores it, and closing it
// ends the loop; the launcher itself starts there with its window.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include <glib.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "window/desktop.hpp"

namespace qv::window {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title></head>
<body style="margin:0;background:rgb(40,60,200)">
<script>addEventListener('load', () => qvTest('ready', typeof qvWindow));</script>
</body></html>)html";

class WaylandWindow : public ::testing::Test {
 public:
  Desktop* desktop = nullptr;

 protected:
  void SetUp() override {
    ASSERT_TRUE(Host::openDisplay()) << "no display: run under with_wayland.sh";
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPage, "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    serving = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    server.stop();
    if (serving.joinable()) serving.join();
  }

  // The next report of a kind from the page, within 30 s.
  std::optional<json> report(const std::string& kind) {
    std::unique_lock lk(mu);
    std::optional<json> found;
    cv.wait_for(lk, 30s, [&] {
      for (auto it = reports.begin(); it != reports.end(); ++it) {
        if ((*it)[0] == kind) {
          found = it->size() > 1 ? (*it)[1] : json();
          reports.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Evaluates `expr` (a value or a promise) in the page; its result.
  std::optional<json> call(const std::string& expr) {
    std::string script = "(async () => { const v = await (" + expr +
                         "); qvTest('call', v === undefined ? null : v); })()";
    desktop->host().post([this, script] { desktop->host().mainView().eval(script); });
    return report("call");
  }

  // The page's own size in CSS pixels, once `ok` holds for it; the last one seen.
  json sizeOnce(const std::function<bool(int w, int h)>& ok) {
    auto until = std::chrono::steady_clock::now() + 10s;
    json got;
    while (std::chrono::steady_clock::now() < until) {
      got = call("[innerWidth, innerHeight]").value_or(json());
      if (got.is_array() && ok(got[0], got[1])) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  httplib::Server server;
  std::thread serving;
  int port = 0;
  qv::testing::TempDir data;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<json> reports;
};

TEST_F(WaylandWindow, OpensAtItsSizeMaximisesAndRestoresAndClosingEndsTheLoop) {
  auto d = Desktop::open("http://127.0.0.1:" + std::to_string(port) + "/", data.path());
  ASSERT_TRUE(d) << d.error().text();
  desktop = d->get();
  desktop->host().mainView().bind("qvTest", [this](const json& args, Reply reply) {
    {
      std::lock_guard lk(mu);
      reports.push_back(args);
    }
    cv.notify_all();
    reply("null");
  });
  std::atomic<bool> closedByPage{false};
  std::thread driver([&] {
    auto ready = report("ready");
    EXPECT_TRUE(ready && *ready == "function");
    auto opened = [](int w, int h) { return w == 1180 && h == 760; };
    EXPECT_EQ(sizeOnce(opened), json::array({1180, 760}));
    EXPECT_EQ(call("qvWindow('state')"), json(false));
    call("qvWindow('max')");
    // The whole output's width; its height less the compositor's own panel.
    json big = sizeOnce([](int w, int h) { return w == 1600 && h > 900 && h <= 1000; });
    EXPECT_EQ(big[0], 1600) << big;
    EXPECT_GT(big[1], 900) << big;
    EXPECT_EQ(call("qvWindow('state')"), json(true));
    call("qvWindow('max')");
    EXPECT_EQ(sizeOnce(opened), json::array({1180, 760}));
    closedByPage = true;
    // The page's own close, as its title bar's button does it.
    desktop->host().post([this] { desktop->host().mainView().eval("qvWindow('close')"); });
  });
  guint watchdog = g_timeout_add_seconds(
      90,
      +[](gpointer self) -> gboolean {
        ADD_FAILURE() << "the Wayland window test ran out of time";
        static_cast<WaylandWindow*>(self)->desktop->host().close();
        return G_SOURCE_REMOVE;
      },
      this);
  desktop->run();
  g_source_remove(watchdog);
  driver.join();
  EXPECT_TRUE(closedByPage);
}

// The launcher's program on the compositor: it opens its window (prints no
// address, says nothing of a headless fallback) and answers a later start on
// the same data folder. (Closing is the window's own, tested above.)
TEST(WaylandLauncher, StartsWithItsWindowAndHandsOverALaterStart) {
  qv::testing::TempDir data;
  auto start = [&] {
    platform::ProcessSpec spec;
    spec.program = std::string(QV_BINARY_DIR) + "/quillaven";
    spec.extraEnv = {{"QUILLAVEN_DATA", data.path()},
                     {"XDG_CONFIG_HOME", data.file("xdg-config")},
                     {"DBUS_SESSION_BUS_ADDRESS", ""}};
    return platform::Process::start(spec);
  };
  auto first = start();
  ASSERT_TRUE(first);
  std::string out, err;
  std::thread outReader([&] {
    char buf[4096];
    while (auto n = (*first)->read(platform::Stream::Out, buf, sizeof buf)) {
      if (*n == 0) break;
      out.append(buf, *n);
    }
  });
  std::thread errReader([&] {
    char buf[4096];
    while (auto n = (*first)->read(platform::Stream::Err, buf, sizeof buf)) {
      if (*n == 0) break;
      err.append(buf, *n);
    }
  });
  // The first one owns the folder once its window's profile exists (the
  // window comes after the folder's lock and the channel).
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::is_directory(data.file("webview")) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  bool owns = std::filesystem::is_directory(data.file("webview"));
  EXPECT_TRUE(owns) << "the first start opened no window";
  if (owns) {
    auto second = start();
    EXPECT_TRUE(second);
    if (second) {
      EXPECT_EQ((*second)->wait().value(), 0);
    }
  }
  (*first)->kill();
  (void)(*first)->wait();
  // The web engine's own processes may hold the pipes a moment longer.
  (*first)->stopReading();
  outReader.join();
  errReader.join();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.find("无窗口模式"), std::string::npos) << err;
}

}  // namespace
}  // namespace qv::window
