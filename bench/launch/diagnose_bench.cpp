// Diagnose in its worst case: a full 3000-line log tail and a 400 KiB
// latest.log in which no recogniser matches, so every expression scans all
// of the evidence before the fallback answers.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
