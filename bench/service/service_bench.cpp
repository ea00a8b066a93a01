// Loopback service figures: RPC round trip of a trivial method (p50/p99) and
// event fan-out to two subscribers (events per second), each beside a bare
// HTTP server doing the same work without the service around it.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/json_text.hpp"
#include "service/app.hpp"

using namespace std::chrono;
using qv::json;

namespace {

struct Percentiles {
  double p50us, p99us;
};

// Sends n + 200 POSTs one after another over a single kept-alive client and sorts the latencies. n
// must be at least 1, because the percentiles index into the sorted samples.
Percentiles roundTrips(int port, const std::string& path, const httplib::Headers& headers, int n) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  std::vector<double> us;
  us.reserve(n);
  // The first 200 replies are checked but not timed into the result, so connection set-up and cold
  // caches stay out of the percentiles.
  for (int i = 0; i < n + 200; ++i) {
    auto t0 = steady_clock::now();
    auto res = cli.Post(path.c_str(), headers, "{}", "application/json");
    auto t1 = steady_clock::now();
    // One failed request ends the whole benchmark, so the sample list holds exactly n entries when
    // it is sorted.
    if (!res || res->status != 200) {
      std::fprintf(stderr, "request failed\n");
      std::exit(1);
    }
    if (i >= 200) us.push_back(duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  // Percentiles are picked by index, without interpolation: 5000 samples give us[2500] and
  // us[4950].
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// Counts "data:" events arriving on one stream until `want` have come.
void countEvents(int port, const std::string& path, int want, std::atomic<int>& ready,
                 std::atomic<int>& done) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60, 0);
  int seen = 0;
  // Chunks can end in the middle of an event, so the unfinished tail waits here for the next
  // chunk.
  std::string carry;
  cli.Get(path.c_str(), [&](const char* data, size_t len) {
    carry.append(data, len);
    size_t pos;
    while ((pos = carry.find("\n\n")) != std::string::npos) {
      // The greeting shows that this stream is subscribed; main holds back publishing until both
      // streams have reported it.
      if (carry.starts_with(": hi")) ready++;
      if (carry.starts_with("data: ")) seen++;
      carry.erase(0, pos + 2);
    }
    // Tested after the chunk is drained, so seen may pass want when several events arrive
    // together. Returning false makes the client abandon the otherwise open-ended stream.
    if (seen >= want) {
      done++;
      return false;
    }
    return true;
  });
}

}  // namespace

int main() {
  // Unbuffered output matters because the closing _Exit flushes no stdio buffers.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int kTrips = 5000, kEvents = 200000;
  std::string dir = (std::filesystem::temp_directory_path() / "qv-bench-service").string();
  std::filesystem::remove_all(dir);
#ifndef _WIN32
  // The key that seals secrets lives in the user's configuration on Linux.
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
#endif

  auto app = qv::App::New(dir + "/data", dir, qv::App::Startup::Skip);
  app->addRoutes({{"ping", [](const qv::Context&, std::string_view) -> qv::Result<json> {
                     return json("pong");
                   }}});
  auto url = app->Serve("127.0.0.1:0");
  // stoi stops at the first non-digit, so whatever follows the port in the URL does no harm; the
  // token is everything after '#'.
  int port = std::stoi(url->substr(url->rfind(':') + 1));
  std::string token = url->substr(url->find('#') + 1);

  // The bare peer: the same HTTP library answering the same bytes.
  httplib::Server bare;
  bare.set_tcp_nodelay(true);
  bare.Post("/api/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"result\":\"pong\"}\n", "application/json");
  });
  // Binding first makes the port known before the listening thread starts.
  int barePort = bare.bind_to_any_port("127.0.0.1");
  std::thread bareThread([&] { bare.listen_after_bind(); });

  // The two servers are measured in turn, so they don't compete for the CPU.
  Percentiles ours = roundTrips(port, "/api/ping", {{"X-Token", token}}, kTrips);
  Percentiles peer = roundTrips(barePort, "/api/ping", {}, kTrips);
  std::printf(
      "rpc round trip: p50 %.1f us, p99 %.1f us (bare server p50 %.1f us, p99 %.1f us; ratio p50 "
      "%.2f)\n",
      ours.p50us, ours.p99us, peer.p50us, peer.p99us, ours.p50us / peer.p50us);

  // Fan-out: one publisher, two subscribers; emitWait so nothing is dropped.
  std::atomic<int> ready{0}, done{0};
  std::string path = "/api/events?t=" + token;
  // std::thread copies its arguments, so the shared counters need std::ref; they outlive both
  // threads, which are joined below.
  std::thread s1(countEvents, port, path, kEvents, std::ref(ready), std::ref(done));
  std::thread s2(countEvents, port, path, kEvents, std::ref(ready), std::ref(done));
  while (ready < 2) std::this_thread::sleep_for(milliseconds(5));
  // The clock starts once both subscribers are ready and stops after both joins, so it covers
  // delivery as well as publishing. At 4 s, 200000 events make 50000 per second for each
  // subscriber.
  auto t0 = steady_clock::now();
  json payload = {
      {"stage", "下载游戏文件"}, {"done", 1}, {"total", 4000}, {"bytes", 123456}, {"speed", 0}};
  for (int i = 0; i < kEvents; ++i) app->emitWait("progress", payload);
  s1.join();
  s2.join();
  double secs = duration<double>(steady_clock::now() - t0).count();
  std::printf(
      "event fan-out: %d events to 2 subscribers in %.2f s = %.0f events/s per subscriber\n",
      kEvents, secs, kEvents / secs);

  // State snapshot with 100 instances in the game folder, caches warm.
  std::string game = dir + "/game";
  app->store().Update([&](qv::Config& c) { c.GameDir = game; });
  for (int i = 0; i < 100; ++i) {
    std::string id = "inst-" + std::to_string(i);
    std::filesystem::create_directories(game + "/versions/" + id + "/mods");
    std::FILE* f = std::fopen((game + "/versions/" + id + "/" + id + ".json").c_str(), "w");
    std::fprintf(f,
                 "{\"id\":\"%s\",\"inheritsFrom\":\"1.20.1\",\"mainClass\":\"net.fabricmc.loader."
                 "impl.launch.knot.KnotClient\","
                 "\"quillaven\":{\"name\":\"实例 %d\",\"created\":%d}}",
                 id.c_str(), i, 1700000000 + i);
    std::fclose(f);
  }
  // The parent version that every instance names in inheritsFrom.
  std::filesystem::create_directories(game + "/versions/1.20.1");
  std::FILE* base = std::fopen((game + "/versions/1.20.1/1.20.1.json").c_str(), "w");
  std::fprintf(base,
               "{\"id\":\"1.20.1\",\"mainClass\":\"net.minecraft.client.main.Main\","
               "\"javaVersion\":{\"majorVersion\":17}}");
  std::fclose(base);
  // The 200 untimed requests also serve as warm-up for the state snapshot.
  Percentiles state = roundTrips(port, "/api/state", {{"X-Token", token}}, 2000);
  std::printf(
      "state with 100 instances: p50 %.0f us, p99 %.0f us (bare server p50 %.1f us: ratio %.1f)\n",
      state.p50us, state.p99us, peer.p50us, state.p50us / peer.p50us);

  // listen_after_bind blocks its thread until stop is called, so the join must come second.
  bare.stop();
  bareThread.join();
  std::_Exit(0);
}
