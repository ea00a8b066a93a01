// The desktop window on a virtual display with a window manager (see
// with_display.sh): a test page served on loopback drives the bridges the way
// the launcher's page does, and the window is checked from outside with the X
// tools. Screenshots go to build/screenshots/window/ for a person to look at.

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include <unistd.h>

#include "desktop_tools.hpp"
#include "platform/url_rewrite.hpp"
#include "support/temp_dir.hpp"
#include "window/desktop.hpp"

namespace qv::window {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

using qv::testing::sh;

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
};

// The main page: a 34 px title bar that starts a move as the launcher's does,
// a report function for the test, and the page callback of the pane bridge.
constexpr const char* kMainPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title>
<style>html,body{margin:0;height:100%;background:rgb(40,60,200)}
#bar{height:34px;background:rgb(20,20,20);color:#fff}
a{position:absolute;left:700px;display:block;width:200px;height:30px;background:#fff}</style></head>
<body><div id="bar" data-drag>标题栏</div>
<a id="outside" style="top:600px" href="https://example.invalid/w/A?b=1&c=$(id)">outside</a>
<a id="other" style="top:660px" href="OTHER">other program</a>
<script>
  document.getElementById('bar').addEventListener('mousedown', e => {
    e.preventDefault();
    qvWindow('drag').then(r => qvTest('drag', r));
  });
  window.onPaneLoc = (name, url, title) => qvTest('loc', [name, url, title]);
  addEventListener('message', e => qvTest('frame', e.data));
  addEventListener('load', () => qvTest('ready', typeof qvWindow + ' ' + typeof qvPane));
</script></body></html>)html";

constexpr const char* kWikiHome = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>He said "你好" &amp; 'bye'</title></head><body style="margin:0;background:rgb(0,160,0)">wiki</body></html>)html";

constexpr const char* kWikiPage = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>附魔 - Minecraft Wiki</title></head><body style="margin:0;background:rgb(200,160,0)">A</body></html>)html";

// A frame that tries the bridge's handlers directly and through the page's
// functions, then tells the page (a message any origin may send) what it found.
constexpr const char* kFrameProbe = R"html(<script>
  let r;
  try { window.webkit.messageHandlers.qvTest.postMessage(['forged', location.href]); r = 'posted'; }
  catch (e) { r = 'refused'; }
  parent.postMessage([r, typeof qvTest, typeof __qvBridge].join(' '), '*');
</script>)html";

class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Host::openDisplay()) << "no display: run under with_display.sh";
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMainPage, "text/html");
    });
    server.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFrameProbe, "text/html");
    });
    server.Get("/wiki/", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      res.set_content(kWikiHome, "text/html");
    });
    server.Get("/wiki/w/A", [this](const httplib::Request& req, httplib::Response& res) {
      note(req.path);
      res.set_content(kWikiPage, "text/html");
    });
    server.set_error_handler(
        [this](const httplib::Request& req, httplib::Response&) { note(req.path); });
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    serving = std::thread([this] { server.listen_after_bind(); });
    auto rewrite = http::UrlRewrite::parse(json{
        {"https://zh.minecraft.wiki/", base() + "/wiki/"},
        {"https://minecraft.wiki/",
         base() + "/wiki/"}}.dump());
    ASSERT_TRUE(rewrite);
    http::setEndpointRewrite(*rewrite);
  }

  void TearDown() override {
    server.stop();
    if (serving.joinable()) serving.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  void note(const std::string& path) {
    std::lock_guard lk(mu);
    requested.push_back(path);
  }

  // Opens the window on the test page and runs it; `drive` runs beside the
  // window's loop and the window is closed when it returns (or gets stuck).
  void runWindow(const std::function<void()>& drive) {
    auto d = Desktop::open(base() + "/", data.path());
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
    std::atomic<bool> done{false};
    std::thread driver([&] {
      drive();
      done = true;
      desktop->host().post([this] { desktop->host().close(); });
    });
    // Bounded: a stuck step closes the window, and the test fails on the missing reports.
    guint watchdog = g_timeout_add_seconds(
        90,
        +[](gpointer self) -> gboolean {
          ADD_FAILURE() << "window test ran out of time";
          static_cast<WindowHostTest*>(self)->desktop->host().close();
          return G_SOURCE_REMOVE;
        },
        this);
    desktop->run();
    g_source_remove(watchdog);
    driver.join();
    d->reset();
    desktop = nullptr;
  }

  // A pane's first page starts the pane's own engine processes, which can take
  // well over the usual wait on a loaded machine.
  static constexpr std::chrono::seconds kFirstPaneLoad = 45s;

  // The next report of the given kind (earlier ones of other kinds are kept).
  std::optional<json> waitReport(const std::string& kind, std::chrono::seconds limit = 15s) {
    std::unique_lock lk(mu);
    std::optional<json> found;
    cv.wait_for(lk, limit, [&] {
      for (auto it = reports.begin(); it != reports.end(); ++it) {
        if ((*it)[0] == kind) {
          found = (*it).size() > 1 ? (*it)[1] : json();
          reports.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Evaluates `expr` (a promise or value) in the main page; its result.
  std::optional<json> call(const std::string& expr) {
    std::string script =
        "(async () => { let v; try { v = await (" + expr +
        "); } catch (e) { v = 'error: ' + e; } qvTest('call', v === undefined ? null : v); })()";
    desktop->host().post([this, script] { desktop->host().mainView().eval(script); });
    return waitReport("call");
  }

  std::string windowId() { return qv::testing::launcherWindow(); }

  Geometry geometry(const std::string& id) {
    std::string out = sh("xwininfo -id " + id);
    Geometry g;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))")))
      g.x = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))")))
      g.y = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Width:\s+(\d+))"))) g.w = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex(R"(Height:\s+(\d+))"))) g.h = std::stoi(m[1]);
    return g;
  }

  // Polls until `ok` holds (window managers answer asynchronously).
  static bool eventually(const std::function<bool()>& ok,
                         std::chrono::milliseconds limit = 10000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ok()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return ok();
  }

  static std::string screenshot(const std::string& name) { return qv::testing::screenshot(name); }

  // "srgb(r,g,b)" of one screen pixel of a screenshot.
  static std::string pixel(const std::string& file, int x, int y) {
    std::string out = sh("convert '" + file + "' -format '%[pixel:p{" + std::to_string(x) + "," +
                         std::to_string(y) + "}]' info:");
    return out;
  }

  bool sawRequest(const std::string& needle) {
    std::lock_guard lk(mu);
    for (const auto& r : requested) {
      if (r.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  qv::testing::TempDir data;
  httplib::Server server;
  std::thread serving;
  int port = 0;
  Desktop* desktop = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<json> reports;
  std::vector<std::string> requested;
};

TEST_F(WindowHostTest, OpensUndecoratedCentredWithThePageAndBridges) {
  runWindow([&] {
    auto ready = waitReport("ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "function function");
    std::string id = windowId();
    ASSERT_FALSE(id.empty());
    Geometry g = geometry(id);
    EXPECT_EQ(g.w, 1180);
    EXPECT_EQ(g.h, 760);
    EXPECT_EQ(g.x, (1600 - 1180) / 2);
    EXPECT_EQ(g.y, (1000 - 40 - 760) / 2);  // centred in the work area
    // No frame from the window manager around the page.
    EXPECT_NE(sh("xprop -id " + id + " _NET_FRAME_EXTENTS").find("0, 0, 0, 0"), std::string::npos);
    // The first paint may follow the load event by a frame or two.
    std::string shot;
    EXPECT_TRUE(eventually([&] {
      shot = screenshot("opened");
      return pixel(shot, g.x + 600, g.y + 400) == "srgb(40,60,200)";
    }));
    EXPECT_EQ(pixel(shot, g.x + 600, g.y + 10), "srgb(20,20,20)");
    EXPECT_EQ(*call("qvWindow('state')"), false);
    EXPECT_EQ(*call("qvWindow('no-such-command')"), false);
  });
}

TEST_F(WindowHostTest, MaxTogglesWithinTheWorkAreaAndEdgesWaitWhileMaximised) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    std::string id = windowId();
    EXPECT_EQ(*call("qvWindow('max')"), true);
    // The window manager keeps 40 px at the bottom for a panel.
    EXPECT_TRUE(eventually([&] {
      Geometry g = geometry(id);
      return g.x == 0 && g.y == 0 && g.w == 1600 && g.h == 960;
    })) << "maximised to "
        << geometry(id).w << "x" << geometry(id).h;
    // The page is drawn again at the new size.
    EXPECT_TRUE(
        eventually([&] { return pixel(screenshot("maximised"), 1500, 900) == "srgb(40,60,200)"; }));
    // A resize edge does nothing while maximised, and still answers.
    EXPECT_EQ(*call("qvWindow('t')"), true);
    EXPECT_EQ(*call("qvWindow('max')"), false);
    EXPECT_TRUE(eventually([&] { return geometry(id).w == 1180; }));
  });
}

TEST_F(WindowHostTest, MinAndGameReadyIconify) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    std::string id = windowId();
    auto iconic = [&] {
      return sh("xprop -id " + id + " WM_STATE").find("Iconic") != std::string::npos;
    };
    EXPECT_EQ(*call("qvWindow('min')"), false);
    EXPECT_TRUE(eventually(iconic));
    sh("xdotool windowmap --sync " + id + " windowactivate --sync " + id + " 2>/dev/null");
    EXPECT_TRUE(eventually([&] { return !iconic(); }));
    // A game became ready: without closeOnLaunch nothing happens, with it the
    // window gets out of the way.
    std::thread([&] { desktop->gameReady(false); }).join();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(iconic());
    std::thread([&] { desktop->gameReady(true); }).join();
    EXPECT_TRUE(eventually(iconic));
  });
}

TEST_F(WindowHostTest, TitleBarDragMovesTheWindow) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    std::string id = windowId();
    Geometry before = geometry(id);
    int x = before.x + 500, y = before.y + 15;
    sh(fmt::format("xdotool mousemove {} {} mousedown 1", x, y));
    auto answered = waitReport("drag");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, false);
    for (int i = 1; i <= 10; ++i) {
      sh(fmt::format("xdotool mousemove {} {}", x - 15 * i, y + 8 * i));
      std::this_thread::sleep_for(30ms);
    }
    sh("xdotool mouseup 1");
    EXPECT_TRUE(eventually([&] {
      Geometry g = geometry(id);
      return g.x == before.x - 150 && g.y == before.y + 80;
    })) << "window at "
        << geometry(id).x << "," << geometry(id).y << " from " << before.x << "," << before.y;
    screenshot("moved");
  });
}

TEST_F(WindowHostTest, TitleBarDragLeadsAMaximisedWindowOutOfIt) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    std::string id = windowId();
    EXPECT_EQ(*call("qvWindow('max')"), true);
    ASSERT_TRUE(eventually([&] { return geometry(id).w == 1600; }));
    sh("xdotool mousemove 800 15 mousedown 1");
    auto answered = waitReport("drag");
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, true);  // still maximised when the drag begins
    for (int i = 1; i <= 10; ++i) {
      sh(fmt::format("xdotool mousemove {} {}", 800 - 20 * i, 15 + 30 * i));
      std::this_thread::sleep_for(30ms);
    }
    sh("xdotool mouseup 1");
    EXPECT_TRUE(eventually([&] { return geometry(id).y > 0; }))
        << "window at " << geometry(id).x << "," << geometry(id).y;
    EXPECT_EQ(*call("qvWindow('state')"), false);
    screenshot("unmaximised-by-drag");
  });
}

TEST_F(WindowHostTest, CloseEndsTheLoop) {
  auto start = std::chrono::steady_clock::now();
  auto d = Desktop::open(base() + "/", data.path());
  ASSERT_TRUE(d);
  (*d)->host().mainView().addStartScript("addEventListener('load', () => qvWindow('close'));");
  (*d)->run();  // returns only once the page closed the window
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_TRUE(windowId().empty());
}

TEST_F(WindowHostTest, WikiPaneShowsNavigatesReportsAndHides) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    std::string id = windowId();
    Geometry g = geometry(id);
    // "hide" before anything was shown creates nothing.
    EXPECT_EQ(*call("qvPane('wiki', 'hide', 0, 0, 0, 0, '')"), nullptr);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(data.file("wiki")));
    EXPECT_EQ(*call("qvPane('nope', 'show', 0, 0, 100, 100, '')"), nullptr);

    EXPECT_EQ(*call("qvPane('wiki', 'show', 100.7, 200.2, 400.9, 300, '')"), nullptr);
    auto loc = waitReport("loc", kFirstPaneLoad);
    ASSERT_TRUE(loc);
    EXPECT_EQ(*loc, (json{"wiki", base() + "/wiki/", "He said \"你好\" & 'bye'"}));
    std::this_thread::sleep_for(500ms);
    std::string shot = screenshot("pane-shown");
    EXPECT_EQ(pixel(shot, g.x + 100, g.y + 200), "srgb(0,160,0)");
    EXPECT_EQ(pixel(shot, g.x + 499, g.y + 499), "srgb(0,160,0)");
    EXPECT_EQ(pixel(shot, g.x + 99, g.y + 300), "srgb(40,60,200)");
    EXPECT_EQ(pixel(shot, g.x + 501, g.y + 300), "srgb(40,60,200)");
    EXPECT_EQ(pixel(shot, g.x + 300, g.y + 501), "srgb(40,60,200)");

    // Plain HTTP and foreign hosts are refused; the wiki host is opened
    // through the endpoint rewrite.
    call("qvPane('wiki', 'nav', 0, 0, 0, 0, 'http://zh.minecraft.wiki/w/A')");
    call("qvPane('wiki', 'nav', 0, 0, 0, 0, 'https://evil.example/w/A')");
    call("qvPane('wiki', 'nav', 0, 0, 0, 0, '" + base() + "/wiki/w/A')");
    call("qvPane('wiki', 'nav', 0, 0, 0, 0, 'https://zh.minecraft.wiki/w/A')");
    loc = waitReport("loc");
    ASSERT_TRUE(loc);
    EXPECT_EQ(*loc, (json{"wiki", base() + "/wiki/w/A", "附魔 - Minecraft Wiki"}));
    {
      std::lock_guard lk(mu);
      EXPECT_EQ(requested, (std::vector<std::string>{"/wiki/", "/wiki/w/A"}));
    }

    call("qvPane('wiki', 'back', 0, 0, 0, 0, '')");
    loc = waitReport("loc");
    ASSERT_TRUE(loc);
    EXPECT_EQ((*loc)[1], base() + "/wiki/");

    call("qvPane('wiki', 'hide', 0, 0, 0, 0, '')");
    std::this_thread::sleep_for(500ms);
    shot = screenshot("pane-hidden");
    EXPECT_EQ(pixel(shot, g.x + 300, g.y + 300), "srgb(40,60,200)");
  });
}

TEST_F(WindowHostTest, ClearErasesThePaneProfileAtTheNextStart) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    call("qvPane('wiki', 'nav', 0, 0, 0, 0, 'https://zh.minecraft.wiki/w/A')");
    ASSERT_TRUE(waitReport("loc", kFirstPaneLoad));
    call("qvPane('wiki', 'clear', 0, 0, 0, 0, '')");
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(data.file("wiki/.clear")); }));
    // "reload" keeps the current page: the profile goes only at the next start.
    call("qvPane('wiki', 'reload', 0, 0, 0, 0, '')");
    auto loc = waitReport("loc");
    ASSERT_TRUE(loc);
    EXPECT_EQ((*loc)[1], base() + "/wiki/w/A");
  });
  data.write("wiki/keep-me", "x");
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    EXPECT_TRUE(std::filesystem::exists(data.file("wiki/keep-me")));
    call("qvPane('wiki', 'show', 0, 0, 10, 10, '')");
    ASSERT_TRUE(waitReport("loc", kFirstPaneLoad));
    EXPECT_FALSE(std::filesystem::exists(data.file("wiki/keep-me")));
    EXPECT_FALSE(std::filesystem::exists(data.file("wiki/.clear")));
  });
}

TEST_F(WindowHostTest, TheMainViewStaysOnItsPageAndClickedWebLinksOpenOutside) {
  // A stand-in for the desktop's opener records what it was handed.
  std::string bin = data.mkdir("bin");
  data.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  qv::testing::ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
  auto opened = [&] {
    std::ifstream in(bin + "/xdg-open.args");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Another program on loopback, which the window must never show.
  httplib::Server other;
  std::atomic<int> otherHits{0};
  other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++otherHits;
    res.set_content("<p>other</p>", "text/html");
  });
  int oport = other.bind_to_any_port("127.0.0.1");
  std::thread oserve([&] { other.listen_after_bind(); });
  std::string otherUrl = "http://127.0.0.1:" + std::to_string(oport) + "/";

  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    Geometry g = geometry(windowId());
    call("document.getElementById('other').href = '" + otherUrl + "'");

    // The player's click on a web address: the browser gets it, the window keeps its page.
    sh(fmt::format("xdotool mousemove {} {} click 1", g.x + 750, g.y + 615));
    EXPECT_TRUE(eventually([&] { return !opened().empty(); })) << "the opener was not started";
    EXPECT_EQ(opened(), "https://example.invalid/w/A?b=1&c=$(id)\n");
    // Plain http to another program, and addresses set by script: refused.
    sh(fmt::format("xdotool mousemove {} {} click 1", g.x + 750, g.y + 675));
    // Set by the page's own timers, more than a second on: a script the host
    // evaluates, or one run within a second of the click above, may count as
    // the player's gesture (seen on a busy machine: the by-script address opened).
    int delayMs = 1200;
    for (const std::string& to : {otherUrl, std::string("https://example.invalid/by-script"),
                                  std::string("file:///etc/passwd")}) {
      std::string script =
          fmt::format("setTimeout(() => {{ location.href = {}; }}, {})", json(to).dump(), delayMs);
      delayMs += 300;
      desktop->host().post([this, script] { desktop->host().mainView().eval(script); });
    }
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(*call("location.href"), base() + "/");
    EXPECT_EQ(*call("typeof qvWindow"), "function");
    EXPECT_EQ(otherHits, 0);
    EXPECT_EQ(opened(), "https://example.invalid/w/A?b=1&c=$(id)\n");
  });
  other.stop();
  oserve.join();
}

TEST_F(WindowHostTest, FramesInsideThePageCannotReachTheBridges) {
  // Another program on loopback: the main view refuses to load it even as a frame.
  httplib::Server other;
  std::atomic<int> otherHits{0};
  other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++otherHits;
    res.set_content(kFrameProbe, "text/html");
  });
  int oport = other.bind_to_any_port("127.0.0.1");
  std::thread oserve([&] { other.listen_after_bind(); });

  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    auto addFrame = [&](const std::string& url, bool sandboxed) {
      call(
          fmt::format("(() => {{ const f = document.createElement('iframe'); {} f.src = {};"
                      " document.body.append(f); }})()",
                      sandboxed ? "f.sandbox = 'allow-scripts';" : "", json(url).dump()));
    };
    addFrame("http://127.0.0.1:" + std::to_string(oport) + "/frame", false);
    // Served from the page's own address but sandboxed: a foreign origin in the page.
    addFrame(base() + "/frame", true);
    auto seen = waitReport("frame");
    ASSERT_TRUE(seen) << "the sandboxed frame did not run";
    EXPECT_EQ(*seen, "refused undefined undefined");
    EXPECT_FALSE(waitReport("forged", 2s));
    EXPECT_EQ(otherHits, 0);
    // The page itself still reaches them.
    EXPECT_EQ(*call("qvWindow('state')"), false);
  });
  other.stop();
  oserve.join();
}

TEST_F(WindowHostTest, CrashedPageProcessIsBroughtBack) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    // The page processes are children of this test process.
    std::string pids = sh(fmt::format("pgrep -P {} -f WebKitWebProcess", ::getpid()));
    ASSERT_FALSE(pids.empty());
    sh("kill -9 " + pids.substr(0, pids.find('\n')));
    auto again = waitReport("ready");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "function function");
  });
}

TEST_F(WindowHostTest, PageProcessesHandFreedMemoryBack) {
  runWindow([&] {
    ASSERT_TRUE(waitReport("ready"));
    std::string pids = sh(fmt::format("pgrep -P {} -f WebKitWebProcess", ::getpid()));
    ASSERT_FALSE(pids.empty());
    std::ifstream in("/proc/" + pids.substr(0, pids.find('\n')) + "/environ");
    std::string env((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(env.find(std::string("MALLOC_TRIM_THRESHOLD_=65536\0", 29)), std::string::npos);
  });
}

TEST_F(WindowHostTest, BrowserMenuAndDeveloperFlagOnlyWithQuillavenDebug) {
  for (bool debug : {false, true}) {
    qv::testing::ScopedEnv env("QUILLAVEN_DEBUG", debug ? "1" : "");
    runWindow([&] {
      ASSERT_TRUE(waitReport("ready"));
      Geometry g = geometry(windowId());
      EXPECT_EQ(*call("window.__qvDebug === true"), debug);
      sh(fmt::format("xdotool mousemove {} {} click 3", g.x + 600, g.y + 400));
      std::this_thread::sleep_for(1000ms);
      std::string shot = screenshot(debug ? "context-menu-debug" : "context-menu");
      // A menu opens down and right of the pointer.
      bool menu = pixel(shot, g.x + 630, g.y + 412) != "srgb(40,60,200)";
      EXPECT_EQ(menu, debug);
      sh("xdotool key Escape");
    });
  }
}

}  // namespace
}  // namespace qv::window
