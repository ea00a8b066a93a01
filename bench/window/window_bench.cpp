// Memory and first paint of the desktop window. Run on a display (for
// example tests/window/with_display.sh build/bench/window/bench_window):
//
//   memory      proportional set size of the whole launcher (its process and
//               the web engine's processes, also by process) idle on the
//               page, and the CPU it uses while idle, next to the service
//               alone in headless mode, next to a bare WebKitGTK window set
//               up as ours showing a one-line page (bare_window.cpp: the
//               engine's floor) and next to Chromium showing the same page
//               as an app window (the engine a browser-shell launcher ships)
//               beside the headless service; medians of 3 rounds;
//   first paint time from process start to the page's first contentful
//               paint in the window, median of several starts, next to the
//               bare window's (QV_BENCH_PHASES=1 prints where each start of
//               ours spent it);
//   idle CPU    the launcher's whole tree over 30 s focused (while the
//               petals fall, and settled after a minute without input),
//               with another window focused, iconified, and focused while a
//               game it launched runs (the fake game of the tests, itself
//               not counted), beside the bare window and Chromium on our
//               page ("bench_window idle" runs only this, 3 rounds).
//
// "bench_window memory" runs only the memory rounds (4). With QV_BENCH_BEFORE
// naming another build's launcher binary (an earlier commit's), the memory
// and idle rounds measure it too, taking turns with this build's, so the two
// are compared under the same load.

#include <fmt/format.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account.hpp"
#include "platform/process.hpp"
#include "service/app.hpp"
#include "window/desktop.hpp"

#ifdef QV_BENCH_FAKE_GAME
#include "fake_game.hpp"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

double nowEpochMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file of /proc; "" once its process has gone. A process that ends while
// its file is read makes a stream's buffer throw, so this reads with stdio.
std::string procFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Parent of every process now running.
std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = procFile(e.path() / "stat");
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

std::string cmdline(int pid) { return procFile("/proc/" + std::to_string(pid) + "/cmdline"); }

// The processes and all their descendants, leaving out the subtrees of
// processes whose command line holds `skip` (when it is not empty).
std::vector<int> tree(std::vector<int> roots, const std::string& skip = "") {
  auto par = parents();
  std::vector<int> all = roots;
  for (size_t i = 0; i < all.size(); ++i) {
    for (const auto& [pid, pp] : par) {
      if (pp == all[i] && (skip.empty() || cmdline(pid).find(skip) == std::string::npos))
        all.push_back(pid);
    }
  }
  return all;
}

// User plus system CPU time of one process, in clock ticks.
long cpuTicks(int pid) {
  std::string stat = procFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::string comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// One look at an idle process tree: PSS by process name, and the CPU the
// tree used over a few seconds of idling.
struct Sample {
  long pssKiB = 0;
  double cpuPercent = 0;
  std::map<std::string, long> byName;
};

Sample sampleTree(const std::function<std::vector<int>()>& roots, int kCpuWindowSeconds = 5,
                  const std::string& skip = "") {
  std::map<int, long> before;
  for (int pid : tree(roots(), skip)) before[pid] = cpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(kCpuWindowSeconds));
  Sample s;
  long ticks = 0;
  for (int pid : tree(roots(), skip)) {
    long kib = pssKiB(pid);
    s.pssKiB += kib;
    s.byName[comm(pid)] += kib;
    ticks += cpuTicks(pid) - (before.count(pid) ? before[pid] : 0);
  }
  s.cpuPercent = 100.0 * ticks / sysconf(_SC_CLK_TCK) / kCpuWindowSeconds;
  return s;
}

// The machine's load averages over 1, 5 and 15 minutes, as the kernel gives them.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string self() { return fs::read_symlink("/proc/self/exe"); }

// The launcher binary; headless answers its URL.
std::string ourLauncher() { return std::string(QV_BINARY_DIR) + "/quillaven"; }

std::unique_ptr<qv::platform::Process> startLauncher(const std::string& data, bool headless,
                                                     std::string* url,
                                                     const std::string& program = ourLauncher(),
                                                     std::vector<std::string> args = {}) {
  qv::platform::ProcessSpec spec;
  spec.program = program;
  if (headless) args.insert(args.begin(), "--headless");
  spec.args = std::move(args);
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
    std::string cmd = cmdline(pid);
    if (cmd.find(needle) != std::string::npos) found = std::max(found, pid);
  }
  return found;
}

// Ends a Chromium window started with its profile under `dir`; its helpers
// outlive a killed parent for a moment, so what is left is ended too.
void endChromium(qv::platform::Process& browser, const std::string& dir) {
  browser.kill();
  (void)browser.wait();
  sleep(1);
  for (const auto& [pid, pp] : parents()) {
    if (cmdline(pid).find(dir + "/chromium") != std::string::npos) ::kill(pid, SIGKILL);
  }
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? T{} : v[v.size() / 2];
}

// Runs a shell command line on the bench's display; what it printed.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out.substr(0, out.find('\n'));
}

// The id of the visible window with this exact title, waiting up to 30 s.
std::string windowNamed(const std::string& title) {
  for (int i = 0; i < 150; ++i) {
    std::string id = sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    if (!id.empty()) return id;
    std::this_thread::sleep_for(200ms);
  }
  return "";
}

// Medians of several rounds; the configurations take turns, so a change in
// the machine's load hits them all alike.
void memory(int idleSeconds, int rounds) {
  std::string base = fs::temp_directory_path() / ("qv-bench-window-" + std::to_string(getpid()));
  std::map<std::string, std::vector<Sample>> samples;
  std::string loadBefore = loadAverage();
  auto idle = [&] { std::this_thread::sleep_for(std::chrono::seconds(idleSeconds)); };

  // The launcher back on the home page after the role page (which composites
  // its 3-D figure) showed for a few seconds.
  auto visitedRolePage = [&](const std::string& data) {
    auto p = startLauncher(data, false, nullptr);
    std::string id = windowNamed("Quillaven 雀岚启动器");
    idle();
    sh("xdotool windowactivate --sync " + id);
    sh("xdotool key ctrl+2");
    std::this_thread::sleep_for(5s);
    sh("xdotool key ctrl+1");
    idle();
    Sample s = sampleTree([] { return std::vector<int>{findChild("quillaven")}; });
    p->kill();
    (void)p->wait();
    return s;
  };
  auto window = [&](const std::string& data, bool compositing,
                    const std::string& program = ourLauncher()) {
    if (!compositing) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    auto p = startLauncher(data, false, nullptr, program);
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    idle();
    Sample s = sampleTree([] { return std::vector<int>{findChild("quillaven")}; });
    p->kill();
    (void)p->wait();
    return s;
  };

  for (int round = 0; round < rounds; ++round) {
    std::string dir = base + "/" + std::to_string(round);
    fs::create_directories(dir);
    std::string url;
    auto headless = startLauncher(dir + "/headless", true, &url);
    idle();
    samples["headless"].push_back(
        sampleTree([] { return std::vector<int>{findChild("quillaven")}; }));
    headless->kill();
    (void)headless->wait();

    const char* before = std::getenv("QV_BENCH_BEFORE");
    if (before && round % 2) samples["before"].push_back(window(dir + "/before", true, before));
    samples["window"].push_back(window(dir + "/window", true));
    samples["visited"].push_back(visitedRolePage(dir + "/visited"));
    if (before && round % 2 == 0)
      samples["before"].push_back(window(dir + "/before", true, before));

    qv::platform::ProcessSpec bareSpec;
    bareSpec.program = QV_BARE_WINDOW;
    bareSpec.args = {dir + "/bare"};
    if (auto bare = qv::platform::Process::start(bareSpec)) {
      idle();
      samples["bare"].push_back(
          sampleTree([] { return std::vector<int>{findChild("bench_window_bare")}; }));
      (*bare)->kill();
      (void)(*bare)->wait();
    }
    // The bare window on our page, served by the headless launcher.
    std::string pageUrl;
    auto pageService = startLauncher(dir + "/page", true, &pageUrl);
    int pageServicePid = findChild("quillaven");
    bareSpec.args = {dir + "/bare-page", pageUrl};
    if (auto bare = qv::platform::Process::start(bareSpec)) {
      idle();
      samples["bare page"].push_back(sampleTree([&] {
        return std::vector<int>{pageServicePid, findChild("bench_window_bare")};
      }));
      (*bare)->kill();
      (void)(*bare)->wait();
    }
    pageService->kill();
    (void)pageService->wait();
    samples["flat"].push_back(window(dir + "/flat", false));

    // Chromium as an app window on the same page, served by the headless launcher.
    std::string peerUrl;
    auto service = startLauncher(dir + "/peer", true, &peerUrl);
    int servicePid = findChild("quillaven");
    qv::platform::ProcessSpec chrome;
    chrome.program = "/usr/bin/chromium";
    chrome.args = {"--app=" + peerUrl, "--user-data-dir=" + dir + "/chromium",
                   "--no-first-run",   "--no-default-browser-check",
                   "--no-sandbox",     "--window-size=1180,760"};
    auto browser = qv::platform::Process::start(chrome);
    if (browser) {
      idle();
      samples["chromium"].push_back(sampleTree([&] {
        return std::vector<int>{servicePid, findChild("chromium")};
      }));
      endChromium(**browser, dir);
    }
    service->kill();
    (void)service->wait();
  }
  fs::remove_all(base);

  struct Row {
    double mib, cpu;
    std::map<std::string, double> byName;
  };
  auto row = [&](const std::string& key) {
    Row r{};
    std::vector<long> pss;
    std::vector<double> cpu;
    std::map<std::string, std::vector<long>> names;
    for (const auto& s : samples[key]) {
      pss.push_back(s.pssKiB);
      cpu.push_back(s.cpuPercent);
      for (const auto& [n, kib] : s.byName) names[n].push_back(kib);
    }
    r.mib = median(pss) / 1024.0;
    r.cpu = median(cpu);
    for (const auto& [n, v] : names) r.byName[n] = median(v) / 1024.0;
    return r;
  };
  auto print = [](const char* label, const Row& r, const std::string& note) {
    fmt::print("  {:<24} {:7.1f} MiB  CPU {:5.1f} %  {}\n", label, r.mib, r.cpu, note);
    for (const auto& [n, mib] : r.byName) {
      if (mib >= 1) fmt::print("      {:<20} {:7.1f} MiB\n", n, mib);
    }
  };
  fmt::print(
      "memory, idle {} s on the page (PSS of the whole process tree; CPU over the next 5 s;"
      " medians of {} rounds; load average {} before, {} after)\n",
      idleSeconds, rounds, loadBefore, loadAverage());
  Row w = row("window"), h = row("headless"), f = row("flat");
  print("launcher with window", w, "");
  if (!samples["before"].empty())
    print("earlier build's launcher", row("before"), "(QV_BENCH_BEFORE, rounds taking turns)");
  print("same, role page visited", row("visited"), "(back on the home page after 5 s there)");
  print("same, compositing off", f, "(WEBKIT_DISABLE_COMPOSITING_MODE=1, reference only)");
  print("service alone headless", h, fmt::format("window / headless = {:.1f}x", w.mib / h.mib));
  if (!samples["bare"].empty()) {
    Row b = row("bare");
    print("bare WebKitGTK window", b,
          fmt::format("window / bare = {:.2f}, ours above the floor {:.1f} MiB", w.mib / b.mib,
                      w.mib - b.mib));
    if (!samples["before"].empty())
      fmt::print("  {:<24} earlier build / bare = {:.2f}\n", "", row("before").mib / b.mib);
    fmt::print("  {:<24} role page visited / bare = {:.2f}\n", "", row("visited").mib / b.mib);
  }
  if (!samples["bare page"].empty()) {
    Row bp = row("bare page");
    print("bare window, our page", bp,
          fmt::format("(+ headless service) page's share {:.1f} MiB, host's {:.1f} MiB",
                      bp.mib - row("bare").mib - h.mib, w.mib - bp.mib));
  }
  if (!samples["chromium"].empty()) {
    Row c = row("chromium");
    print("chromium app + service", c, fmt::format("window / chromium = {:.2f}", w.mib / c.mib));
  }
}

#ifdef QV_BENCH_FAKE_GAME
constexpr const char* kGameClass = "net.minecraft.client.main.Main";

// A data folder whose game folder holds the tests' fake game as a complete
// instance (ready at once, then running until killed) and whose selected
// account is an offline one, so a launch needs nothing from outside.
void prepareGame(const std::string& data) {
  qv::fake::FakeVersionOptions opts;
  std::string game = data + "/.minecraft";
  if (!qv::fake::installFakeVersion(game, opts)) return;
  std::ofstream(game + "/versions/" + opts.id + "/fakegame.properties")
      << "ready.after=0\nforever=true\n";
  auto steve = qv::OfflineAccount("Steve");
  if (!steve) return;
  qv::Accounts(data).Put(*steve);
  nlohmann::json config{{"account", steve->ID}, {"source", "official"}};
  std::ofstream(data + "/config.json") << config.dump();
}

// The launcher's tree while a game it launched runs, the game left out. The
// launch is handed to the running window by a second start with --launch,
// as a desktop shortcut would; the window is focused throughout, so this is
// the worst case (a player's game window would have the focus).
void gameRunning(const std::string& data, const std::string& program, const std::string& windowId,
                 const std::function<std::vector<int>()>& launcherTree, int seconds,
                 std::vector<double>& out) {
  sh("xdotool windowactivate --sync " + windowId);
  auto second =
      startLauncher(data, false, nullptr, program, {"--launch", qv::fake::FakeVersionOptions{}.id});
  if (!second) return;
  (void)second->wait();
  int game = 0;
  for (int i = 0; i < 300 && !game; ++i) {
    for (int pid : tree(launcherTree())) {
      if (cmdline(pid).find(kGameClass) != std::string::npos) game = pid;
    }
    if (!game) std::this_thread::sleep_for(200ms);
  }
  if (!game) {
    fmt::print("  (no game started from the window)\n");
    return;
  }
  // The page hears of the start and refreshes its state.
  std::this_thread::sleep_for(5s);
  out.push_back(sampleTree(launcherTree, seconds, kGameClass).cpuPercent);
  ::kill(game, SIGKILL);
}
#else
void prepareGame(const std::string&) {}
void gameRunning(const std::string&, const std::string&, const std::function<std::vector<int>()>&,
                 int, std::vector<double>&) {
  fmt::print("  (no fake game in this build: it needs a JDK)\n");
}
#endif

// Idle CPU of the launcher's window in the states a player leaves it in,
// each over `seconds`, beside the bare engine window and a Chromium app
// window on the same page. The launcher's page is measured focused twice:
// in its first minute, while the petals fall, and once it has settled,
// after a minute without input (the petals rest there when the window
// paints on the CPU). The other window that takes the focus is the bare
// window; it is not part of the launcher's tree.
void idleCpu(int seconds, int rounds) {
  std::string base = fs::temp_directory_path() / ("qv-bench-idle-" + std::to_string(getpid()));
  std::map<std::string, std::vector<double>> cpu;
  std::string loadBefore = loadAverage();
  auto launcherTree = [] { return std::vector<int>{findChild("quillaven")}; };
  auto settleUntil = [](std::chrono::steady_clock::time_point t) {
    std::this_thread::sleep_until(t);
  };
  // The launcher (ours, or QV_BENCH_BEFORE's in turns with it) in the
  // states a player leaves it in; false when it shows no window.
  auto launcherStates = [&](const std::string& data, const std::string& program,
                            const std::string& key) {
    prepareGame(data);
    auto started = std::chrono::steady_clock::now();
    auto p = startLauncher(data, false, nullptr, program);
    std::string id = windowNamed("Quillaven 雀岚启动器");
    if (!p || id.empty()) {
      fmt::print("idle CPU: no launcher window (is there a display?)\n");
      return false;
    }
    settleUntil(started + 10s);
    cpu[key + "falling"].push_back(sampleTree(launcherTree, seconds).cpuPercent);
    settleUntil(started + 70s);
    if (sh("xdotool getwindowfocus") != id) fmt::print("  ({}: not focused)\n", data);
    cpu[key + "focused"].push_back(sampleTree(launcherTree, seconds).cpuPercent);

    qv::platform::ProcessSpec other;
    other.program = QV_BARE_WINDOW;
    other.args = {data + "-other"};
    if (auto o = qv::platform::Process::start(other)) {
      std::string otherId = windowNamed("bare");
      sh("xdotool windowactivate --sync " + otherId);
      std::this_thread::sleep_for(2s);
      cpu[key + "unfocused"].push_back(sampleTree(launcherTree, seconds).cpuPercent);
      (*o)->kill();
      (void)(*o)->wait();
    }
    sh("xdotool windowactivate --sync " + id);
    sh("xdotool windowminimize --sync " + id);
    std::this_thread::sleep_for(2s);
    cpu[key + "iconified"].push_back(sampleTree(launcherTree, seconds).cpuPercent);
    gameRunning(data, program, id, launcherTree, seconds, cpu[key + "game"]);
    p->kill();
    (void)p->wait();
    return true;
  };
  for (int round = 0; round < rounds; ++round) {
    std::string dir = base + "/" + std::to_string(round);
    fs::create_directories(dir);

    const char* before = std::getenv("QV_BENCH_BEFORE");
    if (before && round % 2 && !launcherStates(dir + "/before", before, "before ")) return;
    if (!launcherStates(dir + "/window", ourLauncher(), "")) return;
    if (before && round % 2 == 0 && !launcherStates(dir + "/before", before, "before ")) return;

    qv::platform::ProcessSpec bareSpec;
    bareSpec.program = QV_BARE_WINDOW;
    bareSpec.args = {dir + "/bare"};
    if (auto bare = qv::platform::Process::start(bareSpec)) {
      std::this_thread::sleep_for(10s);
      cpu["bare"].push_back(
          sampleTree([] { return std::vector<int>{findChild("bench_window_bare")}; }, seconds)
              .cpuPercent);
      (*bare)->kill();
      (void)(*bare)->wait();
    }

    std::string peerUrl;
    auto service = startLauncher(dir + "/peer", true, &peerUrl);
    int servicePid = findChild("quillaven");
    qv::platform::ProcessSpec chrome;
    chrome.program = "/usr/bin/chromium";
    chrome.args = {"--app=" + peerUrl, "--user-data-dir=" + dir + "/chromium",
                   "--no-first-run",   "--no-default-browser-check",
                   "--no-sandbox",     "--window-size=1180,760"};
    if (auto browser = qv::platform::Process::start(chrome)) {
      std::this_thread::sleep_for(10s);
      cpu["chromium"].push_back(sampleTree(
                                    [&] {
                                      return std::vector<int>{servicePid, findChild("chromium")};
                                    },
                                    seconds)
                                    .cpuPercent);
      endChromium(**browser, dir);
    }
    service->kill();
    (void)service->wait();
  }
  fs::remove_all(base);

  fmt::print(
      "idle CPU of the whole process tree over {} s, % of one core (medians of {} rounds;"
      " load average {} before, {} after)\n",
      seconds, rounds, loadBefore, loadAverage());
  auto line = [&](const char* label, const std::string& key, const char* note) {
    if (cpu[key].empty()) return;
    fmt::print("  {:<34} {:6.1f} %  {}\n", label, median(cpu[key]), note);
  };
  line("launcher, focused, first minute", "falling", "(petals falling; from 10 s after start)");
  line("launcher, focused, settled", "focused", "(from 70 s after start, no input)");
  line("launcher, another window focused", "unfocused", "");
  line("launcher, iconified", "iconified", "");
  line("launcher, focused, a game running", "game", "(the game's own process not counted)");
  if (std::getenv("QV_BENCH_BEFORE")) {
    line("earlier build, first minute", "before falling", "(QV_BENCH_BEFORE, in turns)");
    line("earlier build, settled", "before focused", "");
    line("earlier build, unfocused", "before unfocused", "");
    line("earlier build, iconified", "before iconified", "");
    line("earlier build, a game running", "before game", "");
  }
  line("bare WebKitGTK window", "bare", "(the engine's floor)");
  line("chromium app + service", "chromium", "(our page, focused, from 10 s after start)");
}

// Child mode: the launcher's own start-up (service, then window) up to the
// page's first contentful paint; prints milliseconds since `startedMs`.
int firstPaintChild(double startedMs) {
  std::string data = fs::temp_directory_path() / ("qv-bench-paint-" + std::to_string(getpid()));
  auto phase = [startedMs](const char* what) {
    if (std::getenv("QV_BENCH_PHASES"))
      fmt::print(stderr, "  {:>8.1f} ms  {}\n", nowEpochMs() - startedMs, what);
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
  d->host().mainView().bind(
      "qvBench", [d, startedMs](const nlohmann::json& args, qv::window::Reply reply) {
        double at = !args.empty() && args[0].is_number() ? args[0].get<double>() : 0;
        if (std::getenv("QV_BENCH_PHASES") && args.size() > 1 && args[1].is_object()) {
          // The page's own timeline, for where the time between navigating
          // and painting goes.
          for (const auto& [what, ms] : args[1].items()) {
            if (ms.is_number())
              fmt::print(stderr, "  {:>8.1f} ms  page: {}\n", ms.get<double>() - startedMs, what);
          }
        }
        if (std::getenv("QV_BENCH_PHASES"))
          fmt::print(stderr, "  {:>8.1f} ms  first contentful paint\n", at - startedMs);
        fmt::print("{:.1f}\n", at - startedMs);
        std::fflush(stdout);
        reply("null");
        d->host().post([d] { d->host().close(); });
      });
  d->host().mainView().addStartScript(R"(
    new PerformanceObserver(list => {
      for (const e of list.getEntries())
        if (e.name === 'first-contentful-paint') {
          const t0 = performance.timeOrigin, n = performance.getEntriesByType('navigation')[0] || {};
          const at = (ms) => ms ? t0 + ms : undefined;
          qvBench(t0 + e.startTime, {'navigation started': t0, 'request sent': at(n.requestStart),
                  'page received': at(n.responseEnd), 'document parsed': at(n.domInteractive)});
        }
    }).observe({type: 'paint', buffered: true});)");
  phase("navigating");
  d->run();
  fs::remove_all(data);
  std::_Exit(0);
}

// Milliseconds to first paint of one start of `program` (which is handed the
// start time and prints the figure); nothing when it printed none.
std::optional<double> onePaint(const std::string& program, std::vector<std::string> args,
                               std::string* err) {
  qv::platform::ProcessSpec spec;
  spec.program = program;
  args.push_back(fmt::format("{:.3f}", nowEpochMs()));
  spec.args = std::move(args);
  auto p = qv::platform::Process::start(spec);
  if (!p) return std::nullopt;
  std::string out;
  std::thread errReader([&] {
    char b[256];
    while (true) {
      auto n = (*p)->read(qv::platform::Stream::Err, b, sizeof b);
      if (!n || *n == 0) break;
      err->append(b, *n);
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
  if (out.empty()) return std::nullopt;
  return std::stod(out);
}

// Ours and the bare window take turns, so a change in load hits both alike.
void firstPaint(int runs) {
  std::string bareData = fs::temp_directory_path() / ("qv-bench-bare-" + std::to_string(getpid()));
  std::vector<double> ours, bare, barePage;
  std::string loadBefore = loadAverage();
  std::string pageUrl;
  auto service = startLauncher(bareData + "-service", true, &pageUrl);
  for (int i = 0; i < runs; ++i) {
    std::string err;
    if (auto ms = onePaint(self(), {"--first-paint"}, &err)) ours.push_back(*ms);
    if (std::getenv("QV_BENCH_PHASES")) fmt::print("start {}:\n{}", i + 1, err);
    std::string bareErr;
    if (auto ms = onePaint(QV_BARE_WINDOW, {bareData, "--paint"}, &bareErr)) bare.push_back(*ms);
    if (std::getenv("QV_BENCH_PHASES")) fmt::print("bare start {}:\n{}", i + 1, bareErr);
    if (!service) continue;
    std::string pageErr;
    if (auto ms = onePaint(QV_BARE_WINDOW, {bareData + "-page", pageUrl, "--paint"}, &pageErr))
      barePage.push_back(*ms);
    if (std::getenv("QV_BENCH_PHASES")) fmt::print("bare on our page {}:\n{}", i + 1, pageErr);
  }
  if (service) {
    service->kill();
    (void)service->wait();
  }
  fs::remove_all(bareData);
  fs::remove_all(bareData + "-page");
  fs::remove_all(bareData + "-service");
  if (ours.empty()) {
    fmt::print("first paint: no measurement (is there a display?)\n");
    return;
  }
  auto line = [](const char* label, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    fmt::print("  {:<24} median {:5.0f} ms, min {:5.0f}, max {:5.0f} ({} starts)\n", label,
               ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
  };
  fmt::print("first paint from process start (load average {} before, {} after)\n", loadBefore,
             loadAverage());
  line("launcher with window", ours);
  if (!bare.empty()) {
    line("bare WebKitGTK window", bare);
    fmt::print("  launcher / bare = {:.2f}\n", median(ours) / median(bare));
  }
  if (!barePage.empty()) line("bare window, our page", barePage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--first-paint")
    return firstPaintChild(std::stod(argv[2]));
  std::signal(SIGPIPE, SIG_IGN);
  // "idle" alone runs only the idle CPU rounds (some minutes each).
  std::string only = argc == 2 ? argv[1] : "";
  bool idleOnly = only == "idle";
  if (only == "memory") {
    memory(8, 4);
    return 0;
  }
  if (!idleOnly) {
    firstPaint(7);
    if (!std::getenv("QV_BENCH_PHASES")) memory(8, 3);
  }
  if (!std::getenv("QV_BENCH_PHASES")) idleCpu(30, idleOnly ? 3 : 1);
  return 0;
}
