// Warm launch preparation: from Launch being called to the process running,
// for a complete instance with 4,000 asset objects and 60 libraries, with the
// parts measured alone to show where the time goes. The "Java" is a stand-in
// that ends at once, so the figures hold no JVM start-up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "install/asset_index.hpp"
#include "install/complete.hpp"
#include "java/discovery.hpp"
#include "launch/command.hpp"
#include "launch/game.hpp"

namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

void writeFile(const std::string& path, const std::string& body) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

// Gives 40 hex digits, the length of a SHA-1, plus the terminating zero: hexOf(0) is 39 zeros and
// a 1. The values are not digests of the files they stand beside, so a check that hashed the
// contents would reject this instance.
std::string hexOf(int i) {
  char buf[41];
  std::snprintf(buf, sizeof buf, "%040x", i + 1);
  return buf;
}

struct Instance {
  std::string root, game, data;
  qv::LaunchRequest req;
  // The caches a service keeps across launches.
  qv::AssetIndexCache indexes;
  qv::JavaCache javas;
  // Members are initialised in declaration order, so both caches must stay declared above ctx.
  // They live as long as the instance, and later benchmarks find them as earlier ones left them.
  qv::Context ctx = qv::Context::background().with(indexes).with(javas);

  Instance() {
    root =
        (fsys::temp_directory_path() / ("qv-launch-bench-" + std::to_string(::getpid()))).string();
    game = root + "/game";
    data = root + "/data";
    fsys::create_directories(data);
    // A Java home whose release file names the version, so nothing is probed.
    writeFile(root + "/java/release", "JAVA_VERSION=\"17.0.8\"\n");
    fsys::create_directories(root + "/java/bin");
    // copy_file throws if the target exists, so root must not already hold a Java from an earlier
    // run under the same process id.
    fsys::copy_file("/bin/true", root + "/java/bin/java");

    json libs = json::array();
    for (int i = 0; i < 60; ++i) {
      std::string rel =
          "com/example/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
      // The length must match the size listed below: lib7 has 1007 bytes in both places.
      writeFile(game + "/libraries/" + rel, std::string(1000 + i, 'l'));
      libs.push_back({{"name", "com.example:lib" + std::to_string(i) + ":1.0"},
                      {"downloads",
                       {{"artifact",
                         {{"path", rel},
                          {"url", "https://libraries.minecraft.net/" + rel},
                          {"sha1", hexOf(i)},
                          {"size", 1000 + i}}}}}});
    }
    json objects = json::object();
    for (int i = 0; i < 4000; ++i) {
      // The offset keeps asset hashes apart from the library ones, which end at hexOf(59). The
      // numbers are small, so every hash starts with "00" and all 4000 objects share the folder
      // assets/objects/00. For i = 123 the hash ends in 1871c and the size is 10 + 23 = 33.
      std::string hash = hexOf(100000 + i);
      writeFile(game + "/assets/objects/" + hash.substr(0, 2) + "/" + hash,
                std::string(10 + i % 50, 'a'));
      objects["minecraft/sounds/s" + std::to_string(i) + ".ogg"] = {{"hash", hash},
                                                                    {"size", 10 + i % 50}};
    }
    std::string index = json{{"objects", objects}}.dump();
    writeFile(game + "/assets/indexes/bench.json", index);
    writeFile(game + "/versions/bench/bench.jar", std::string(5000, 'j'));
    json doc = {
        {"id", "bench"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
        {"downloads",
         {{"client",
           {{"url", "https://piston-data.mojang.com/c.jar"}, {"sha1", hexOf(1)}, {"size", 5000}}}}},
        {"assetIndex",
         {{"id", "bench"},
          {"url", "https://piston-meta.mojang.com/bench.json"},
          {"sha1", hexOf(2)},
          {"size", static_cast<int64_t>(index.size())}}},
        {"libraries", libs},
        {"minecraftArguments", "--username ${auth_player_name} --gameDir ${game_directory}"},
    };
    writeFile(game + "/versions/bench/bench.json", doc.dump());

    req.Config.GameDir = game;
    req.Config.Source = "official";
    req.Config.JavaMode = "manual";
    // This is the Java home, not the executable; BM_BuildCommand gives both separately.
    req.Config.JavaPath = root + "/java";
    req.Config.MemoryMB = 2048;
    req.Config.Isolation = true;
    req.DataDir = data;
    req.ID = "bench";
    req.Account = *qv::OfflineAccount("Steve");
  }
  ~Instance() {
    std::error_code ec;
    fsys::remove_all(root, ec);
  }
};

// Shared by the benchmarks that need an installed game; BM_ProcessStart does without it. The first
// call writes all the files, outside the timed loops.
Instance& instance() {
  static Instance inst;
  return inst;
}

void BM_WarmLaunch(benchmark::State& state) {
  Instance& in = instance();
  for (auto _ : state) {
    auto game = qv::Launch(in.ctx, {}, in.req);
    if (!game) {
      state.SkipWithError(game.error().text().c_str());
      return;
    }
    // The clock stops once Launch has returned, so the wait for the process to end is not counted.
    // Waiting also keeps one run from overlapping the next. The game handle is destroyed after
    // ResumeTiming, so its clean-up does count.
    state.PauseTiming();
    (*game)->Done().wait();
    state.ResumeTiming();
  }
}
// Wall time is used because CPU time of the benchmark thread would miss work done in other threads
// and processes.
BENCHMARK(BM_WarmLaunch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The completion part of a launch alone, on the same context and therefore the same caches as
// BM_WarmLaunch.
void BM_WarmCompletion(benchmark::State& state) {
  Instance& in = instance();
  for (auto _ : state) {
    auto ok = qv::Complete(in.ctx, in.game, "bench", 8, qv::Repair::Off);
    if (!ok) state.SkipWithError(ok.error().text().c_str());
  }
}
BENCHMARK(BM_WarmCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildCommand(benchmark::State& state) {
  Instance& in = instance();
  qv::Java java{.Path = in.root + "/java/bin/java",
                .Home = in.root + "/java",
                .Version = "17.0.8",
                .Major = 17};
  // Java, player, memory and isolation repeat the values in req, so this measures the command for
  // the same launch with the Java already chosen. Keep the two in step.
  qv::CommandInputs inputs{.GameDir = in.game,
                           .ID = "bench",
                           .javaRT = java,
                           .Player = in.req.Account,
                           .MemoryMB = 2048,
                           .Isolated = true};
  for (auto _ : state) {
    auto cmd = qv::BuildCommand(in.ctx, inputs);
    if (!cmd) state.SkipWithError(cmd.error().text().c_str());
    benchmark::DoNotOptimize(cmd);
  }
}
BENCHMARK(BM_BuildCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessStart(benchmark::State& state) {
  qv::platform::ProcessSpec spec{.program = "/bin/true"};
  for (auto _ : state) {
    auto p = qv::platform::Process::start(spec);
    state.PauseTiming();
    // The child is waited for off the clock, so only the start is measured and children do not
    // pile up between iterations.
    if (p) (void)(*p)->wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
