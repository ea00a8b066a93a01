// Diagnose in its worst case: a full 3000-line log tail, a 400 KiB
// latest.log and a 200 KiB hs_err file in which no recogniser matches, so
// every expression scans all of the evidence before the fallback answers.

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

}  // namespace
