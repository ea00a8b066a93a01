// Memory and first paint of the desktop window. Run on a display (for
// example tests/window/with_display.sh build/bench/window/bench_window):
//
//   memory      proportional set size of the whole launcher (its process and
//               the web engine's processes) idle on the page, next to the
//               service alone in headless mode, and next to Chromium showing
//               the same page as an app window (the engine a browser-shell
//               launcher ships) beside the headless service;
//   first paint time from process start to the page's first contentful
//               paint in the window, median of several starts.

#include <fmt/format.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "service/app.hpp"
#include "window/desktop.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

double nowEpochMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Parent of every process now running.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
  }
  return out;
}

long pssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:" && in >> value >> unit) return value;
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Summed PSS of the processes and all their descendants.
long treePssKiB(std::vector<int> roots) {
  auto par = parents();
  std::vector<int> all = roots;
  for (size_t i = 0; i < all.size(); ++i) {
    for (const auto& [pid, pp] : par) {
      if (pp == all[i]) all.push_back(pid);
    }
  }
  long sum = 0;
  for (int pid : all) sum += pssKiB(pid);
  return sum;
}

std::string self() { return fs::read_symlink("/proc/self/exe"); }

// The launcher binary; headless answers its URL.
std::unique_ptr<qv::platform::Process> startLauncher(const std::string& data, bool headless, std::string* url) {
  qv::platform::ProcessSpec spec;
  spec.program = std::string(QV_BINARY_DIR) + "/quillaven";
  if (headless) spec.args = {"--headless"};
  spec.extraEnv = {{"QUILLAVEN_DATA", data}, {"XDG_CONFIG_HOME", data + "/xdg"}};
  auto p = qv::platform::Process::start(spec);
  if (!p) return nullptr;
  if (headless && url) {
    char c;
    while (url->size() < 4096) {
      auto n = (*p)->read(qv::platform::Stream::Out, &c, 1);
      if (!n || *n == 0 || c == '\n') break;
      *url += c;
    }
  }
  return std::move(*p);
}

// The pid of a child found by its command line, newest first.
int findChild(const std::string& needle) {
  int found = 0;
  for (const auto& [pid, pp] : parents()) {
    if (pp != getpid()) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd.find(needle) != std::string::npos) found = std::max(found, pid);
  }
  return found;
}

void memory(int idleSeconds) {
  std::string base = fs::temp_directory_path() / ("qv-bench-window-" + std::to_string(getpid()));
  fs::create_directories(base);

  std::string url;
  auto headless = startLauncher(base + "/headless", true, &url);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long headlessKiB = treePssKiB({findChild("quillaven")});
  headless->kill();
  (void)headless->wait();

  auto windowPss = [&](const std::string& data, bool compositing) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", compositing ? "" : "1", 1);
    if (compositing) unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    auto window = startLauncher(data, false, nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    long kib = treePssKiB({findChild("quillaven")});
    window->kill();
    (void)window->wait();
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return kib;
  };
  long windowKiB = windowPss(base + "/window", true);
  long flatKiB = windowPss(base + "/flat", false);

  // Chromium as an app window on the same page, served by the headless launcher.
  std::string peerUrl;
  auto service = startLauncher(base + "/peer", true, &peerUrl);
  int servicePid = findChild("quillaven");
  qv::platform::ProcessSpec chrome;
  chrome.program = "/usr/bin/chromium";
  chrome.args = {"--app=" + peerUrl, "--user-data-dir=" + base + "/chromium", "--no-first-run",
                 "--no-default-browser-check", "--no-sandbox", "--window-size=1180,760"};
  auto browser = qv::platform::Process::start(chrome);
  long peerKiB = -1;
  if (browser) {
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    peerKiB = treePssKiB({servicePid, findChild("chromium")});
    (*browser)->kill();
    (void)(*browser)->wait();
    sleep(1);
    // Chromium's helpers outlive a killed parent for a moment; end what is left.
    for (const auto& [pid, pp] : parents()) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string cmd((std::istreambuf_iterator<char>(in)), {});
      if (cmd.find(base + "/chromium") != std::string::npos) ::kill(pid, SIGKILL);
    }
  }
  service->kill();
  (void)service->wait();
  fs::remove_all(base);

  fmt::print("memory, idle {} s on the page (PSS, whole process tree)\n", idleSeconds);
  fmt::print("  launcher with window   {:7.1f} MiB\n", windowKiB / 1024.0);
  fmt::print("  same, compositing off   {:7.1f} MiB   (WEBKIT_DISABLE_COMPOSITING_MODE=1)\n", flatKiB / 1024.0);
  fmt::print("  service alone headless {:7.1f} MiB   window / headless = {:.1f}x\n", headlessKiB / 1024.0,
             double(windowKiB) / std::max(1L, headlessKiB));
  if (peerKiB > 0) {
    fmt::print("  chromium app + service {:7.1f} MiB   window / chromium = {:.2f}\n", peerKiB / 1024.0,
               double(windowKiB) / peerKiB);
  }
}

// Child mode: the launcher's own start-up (service, then window) up to the
// page's first contentful paint; prints milliseconds since `startedMs`.
int firstPaintChild(double startedMs) {
  std::string data = fs::temp_directory_path() / ("qv-bench-paint-" + std::to_string(getpid()));
  auto phase = [startedMs](const char* what) {
    if (std::getenv("QV_BENCH_PHASES")) fmt::print(stderr, "  {:>8.1f} ms  {}\n", nowEpochMs() - startedMs, what);
  };
  phase("main");
  if (!qv::window::Host::openDisplay()) return 2;
  phase("display open");
  auto app = qv::App::New(data, data);
  auto url = app->Serve("127.0.0.1:0");
  if (!url) return 2;
  phase("service serving");
  auto desktop = qv::window::Desktop::open(*url, data);
  if (!desktop) return 2;
  phase("window created");
  qv::window::Desktop* d = desktop->get();
  d->host().mainView().bind("qvBench", [d, startedMs](const nlohmann::json& args, qv::window::Reply reply) {
    double at = !args.empty() && args[0].is_number() ? args[0].get<double>() : 0;
    if (std::getenv("QV_BENCH_PHASES")) fmt::print(stderr, "  {:>8.1f} ms  first contentful paint\n", at - startedMs);
    fmt::print("{:.1f}\n", at - startedMs);
    std::fflush(stdout);
    reply("null");
    d->host().post([d] { d->host().close(); });
  });
  d->host().mainView().addStartScript(R"(
    new PerformanceObserver(list => {
      for (const e of list.getEntries())
        if (e.name === 'first-contentful-paint') qvBench(performance.timeOrigin + e.startTime);
    }).observe({type: 'paint', buffered: true});)");
  phase("navigating");
  d->run();
  fs::remove_all(data);
  std::_Exit(0);
}

void firstPaint(int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    qv::platform::ProcessSpec spec;
    spec.program = self();
    spec.args = {"--first-paint", fmt::format("{:.3f}", nowEpochMs())};
    auto p = qv::platform::Process::start(spec);
    if (!p) continue;
    std::string out, err;
    std::thread errReader([&] {
      char b[256];
      while (true) {
        auto n = (*p)->read(qv::platform::Stream::Err, b, sizeof b);
        if (!n || *n == 0) break;
        err.append(b, *n);
      }
    });
    char buf[256];
    while (true) {
      auto n = (*p)->read(qv::platform::Stream::Out, buf, sizeof buf);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    errReader.join();
    (void)(*p)->wait();
    if (std::getenv("QV_BENCH_PHASES")) fmt::print("start {}:\n{}", i + 1, err);
    if (!out.empty()) ms.push_back(std::stod(out));
  }
  if (ms.empty()) {
    fmt::print("first paint: no measurement (is there a display?)\n");
    return;
  }
  std::sort(ms.begin(), ms.end());
  fmt::print("first paint from process start: median {:.0f} ms, min {:.0f}, max {:.0f} ({} starts)\n",
             ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--first-paint") return firstPaintChild(std::stod(argv[2]));
  std::signal(SIGPIPE, SIG_IGN);
  firstPaint(7);
  if (!std::getenv("QV_BENCH_PHASES")) memory(8);
  return 0;
}
