// Lines per second from the game's output to the page's event stream, with
// one subscriber, beside the same game's output read straight from its pipe.
// The subscriber is a lean reader that looks at each event once, so the
// figure describes the launcher rather than the reader.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "fake_game.hpp"
#include "launcher_process.hpp"
#include "platform/process.hpp"
#include "upstream.hpp"

using namespace std::chrono;

namespace {

constexpr int kLines = 500000;

// The peer: the fake game run directly, its output counted from the pipe.
double rawPipeSeconds(const std::string& runDir) {
  qv::platform::ProcessSpec spec;
  spec.program = QV_JAVA;
  spec.args = {"-cp", qv::fake::fakeGameJar(), "net.minecraft.client.main.Main"};
  spec.workDir = runDir;
  auto p = qv::platform::Process::start(spec);
  if (!p) return 0;
  auto t0 = steady_clock::now();
  char buf[65536];
  long lines = 0;
  for (;;) {
    auto n = (*p)->read(qv::platform::Stream::Out, buf, sizeof buf);
    if (!n || *n == 0) break;
    for (size_t i = 0; i < *n; ++i) lines += buf[i] == '\n';
  }
  (void)(*p)->wait();
  return duration<double>(steady_clock::now() - t0).count();
}

// Reads the event stream until the "exit" event and counts the lines of the
// "logs" events. Each event is cut out and parsed once, as it arrives.
class LeanReader {
 public:
  LeanReader(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(600, 0);
      cli.Get(("/api/events?t=" + token).c_str(), [this](const char* data, size_t len) {
        buf_.append(data, len);
        size_t pos = 0;
        for (size_t end; (end = buf_.find("\n\n", pos)) != std::string::npos; pos = end + 2) {
          std::string_view ev(buf_.data() + pos, end - pos);
          if (ev == ": hi") greeted_ = true;
          if (!ev.starts_with("data: ")) continue;
          ev.remove_prefix(6);
          if (ev.ends_with(R"("type":"logs"})")) {
            lines_ += static_cast<long>(qv::testing::json::parse(ev)["data"].size());
          } else if (ev.ends_with(R"("type":"exit"})")) {
            exited_ = true;
          }
        }
        buf_.erase(0, pos);
        return !exited_.load();
      });
    });
  }
  ~LeanReader() { thread_.join(); }
  bool greeted() const { return greeted_; }
  bool exited() const { return exited_; }
  long lines() const { return lines_; }

 private:
  std::string buf_;
  std::atomic<bool> greeted_{false}, exited_{false};
  std::atomic<long> lines_{0};
  std::thread thread_;
};

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "qv-bench-logs").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  qv::fake::FakeVersionOptions opts;
  std::string game = dir + "/.minecraft";
  if (!qv::fake::installFakeVersion(game, opts)) return 1;
  std::string runDir = game + "/versions/" + opts.id;
  std::ofstream(runDir + "/fakegame.properties") << "echo=false\nlines=" << kLines << "\n";
  std::ofstream(dir + "/config.json") << R"({"source": "official"})";
  std::ofstream(dir + "/endpoints.json") << "{}";

  double raw = rawPipeSeconds(runDir);

  qv::testing::LauncherProcess launcher(dir, dir + "/endpoints.json");
  if (!launcher.started()) return 1;
  LeanReader events(launcher.port(), launcher.token());
  while (!events.greeted()) std::this_thread::sleep_for(milliseconds(5));
  launcher.call("addOffline", R"({"name":"Steve"})");
  launcher.call("state");
  auto t0 = steady_clock::now();
  launcher.call("launch");
  while (!events.exited() && steady_clock::now() - t0 < seconds(600))
    std::this_thread::sleep_for(milliseconds(2));
  double secs = duration<double>(steady_clock::now() - t0).count();
  long got = events.lines();
  std::printf("log throughput: %ld lines to one subscriber in %.2f s (launch included) = %.0f lines/s\n", got, secs,
              got / secs);
  std::printf("raw pipe (the game run directly): %.2f s = %.0f lines/s; ratio %.2f\n", raw, kLines / raw,
              (got / secs) / (kLines / raw));
  return 0;
}
