// Diagnose in its worst case: a full 3000-line log tail, a 400 KiB
// latest.log and a 200 KiB hs_err file in which no recogniser matches, so
// every expression scans all of the evidence before the fallback answers.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/mod_metadata_cache.hpp"
#include "launch/diagnose.hpp"

namespace {

std::string logLine(int i) {
  return "[12:34:" + std::to_string(10 + i % 50) +
         "] [Render thread/INFO]: Loaded model minecraft:block/stone_" + std::to_string(i) +
         " with 6 quads from resource pack vanilla (mixins applied: 3)";
}

struct Run {
  std::string dir;
  std::vector<std::string> tail;
  qv::WallTime started = std::chrono::system_clock::now() - std::chrono::minutes(5);

  Run() {
    dir = (std::filesystem::temp_directory_path() /
           ("qv-bench-diagnose-" + std::to_string(::getpid())))
              .string();
    std::filesystem::create_directories(dir + "/logs");
    for (int i = 0; i < 3000; ++i) tail.push_back(logLine(i));
    std::ofstream latest(dir + "/logs/latest.log", std::ios::binary);
    size_t written = 0;
    for (int i = 0; written < 409600; ++i) {
      std::string line = logLine(i) + "\n";
      latest << line;
      written += line.size();
    }
    // An hs_err of the kind with no crashed frame in it (the JVM ran out of
    // native memory), padded with the memory map such files carry.
    std::ofstream hsErr(dir + "/hs_err_pid4242.log", std::ios::binary);
    hsErr << "#\n# There is insufficient memory for the Java Runtime Environment to continue.\n"
             "# Native memory allocation (mmap) failed to map 50331648 bytes for committing "
             "reserved memory.\n#\n\n---------------  S Y S T E M  ---------------\n\n"
             "Dynamic libraries:\n";
    written = 0;
    for (int i = 0; written < 200 * 1024; ++i) {
      std::string line = "7f2d8c" + std::to_string(100000 + i) +
                         "-7f2d8c41f000 r-xp 00000000 08:02 1835032  "
                         "/usr/lib/x86_64-linux-gnu/libexample" +
                         std::to_string(i % 97) + ".so\n";
      hsErr << line;
      written += line.size();
    }
  }
  ~Run() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_DiagnoseNoMatch(benchmark::State& state) {
  Run run;
  for (auto _ : state) {
    qv::Diagnosis d = qv::Diagnose(run.dir, run.started, run.tail, 1);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DiagnoseNoMatch)->Unit(benchmark::kMillisecond);

// The same run with a pack of 200 mods: every jar's metadata is read (cold)
// or taken from the cache, and the 3000-line log is searched for the classes,
// ids and files of all of them before the table runs.
struct ModdedRun : Run {
  static constexpr int kMods = 200;

  ModdedRun() {
    std::filesystem::create_directories(dir + "/mods");
    for (int m = 0; m < kMods; ++m) {
      const std::string id = "mod" + std::to_string(m);
      int err = 0;
      zip_t* z =
          zip_open((dir + "/mods/" + id + "-1.0.jar").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
      std::vector<std::string> bodies;
      bodies.reserve(64);
      auto add = [&](const std::string& name, std::string body) {
        bodies.push_back(std::move(body));
        zip_source_t* src = zip_source_buffer(z, bodies.back().data(), bodies.back().size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
      };
      add("fabric.mod.json",
          R"({"schemaVersion":1,"id":")" + id + R"(","name":"Mod )" + std::to_string(m) +
              R"(","version":"1.0.)" + std::to_string(m) +
              R"(","depends":{"fabricloader":">=0.15","minecraft":"~1.20.1"},"mixins":[")" + id +
              R"(.mixins.json"]})");
      add(id + ".mixins.json", "{}");
      for (int c = 0; c < 40; ++c) {
        add("com/example/" + id + "/part" + std::to_string(c % 5) + "/Class" + std::to_string(c) +
                ".class",
            std::string(512, 'c'));
      }
      zip_close(z);
    }
    // The log names the mods the way a modded game's log does, and still no row matches.
    for (int i = 0; i < 3000; i += 10) {
      tail[static_cast<size_t>(i)] = "[12:00:00] [main/INFO]: Loaded mixin config mod" +
                                     std::to_string(i % kMods) + ".mixins.json from mod mod" +
                                     std::to_string(i % kMods) + " (com.example.mod" +
                                     std::to_string(i % kMods) + ".part1.Class3)";
    }
  }
};

void diagnoseModded(const ModdedRun& run, qv::content::ModMetadataCache& cache) {
  qv::RunFacts facts{.loader = "fabric", .mods = qv::content::readModsFolder(run.dir, cache)};
  auto d = qv::diagnoseExit(run.dir, run.started, run.tail, 1, facts);
  benchmark::DoNotOptimize(d);
}

void BM_DiagnoseModsCold(benchmark::State& state) {
  ModdedRun run;
  for (auto _ : state) {
    qv::content::ModMetadataCache cache;
    diagnoseModded(run, cache);
  }
}
BENCHMARK(BM_DiagnoseModsCold)->Unit(benchmark::kMillisecond);

void BM_DiagnoseModsCached(benchmark::State& state) {
  ModdedRun run;
  qv::content::ModMetadataCache cache;
  diagnoseModded(run, cache);
  for (auto _ : state) diagnoseModded(run, cache);
}
BENCHMARK(BM_DiagnoseModsCached)->Unit(benchmark::kMillisecond);

}  // namespace
