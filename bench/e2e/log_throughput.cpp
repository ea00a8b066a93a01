// Lines per second from the game's output to the page's event stream, with
// one subscriber, beside the same game's output read straight from its pipe.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fake_game.hpp"
#include "launcher_process.hpp"
#include "platform/process.hpp"
#include "support/event_stream.hpp"
#include "upstream.hpp"

using namespace std::chrono;
using qv::testing::json;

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
  qv::testing::EventStream events(launcher.port(), launcher.token());
  events.waitFor(": hi\n\n");
  launcher.call("addOffline", R"({"name":"Steve"})");
  launcher.call("state");
  auto t0 = steady_clock::now();
  launcher.call("launch");
  events.waitForEvent("exit", 0, seconds(600));
  double secs = duration<double>(steady_clock::now() - t0).count();
  long got = 0;
  for (const auto& e : events.events()) {
    if (e["type"] == "logs") got += static_cast<long>(e["data"].size());
  }
  events.stop();
  std::printf("log throughput: %ld lines to one subscriber in %.2f s (launch included) = %.0f lines/s\n", got, secs,
              got / secs);
  std::printf("raw pipe (the game run directly): %.2f s = %.0f lines/s; ratio %.2f\n", raw, kLines / raw,
              (got / secs) / (kLines / raw));
  return 0;
}
