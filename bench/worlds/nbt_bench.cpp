// NBT decoding throughput on real chunk NBT, beside prismarine-nbt under Node
// on the same bytes. Goal: ours ≥ 10 × its MB/s. The Node side needs
// tests/node/node_modules.
//
// Two inputs, both from every chunk of a 1.18.1 region:
//  - "as stored": the chunks' bytes as the game wrote them, inflated;
//  - "re-encoded": the same trees written back by our writer, which leaves out
//    the light byte arrays and sorts names (the input of earlier figures).
//   build/bench/worlds/bench_nbt [runs] [--ours]

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "files/nbt.hpp"
#include "platform/command_output.hpp"
#include "platform/fs.hpp"
#include "worlds/region.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Every zlib chunk record of a region file, inflated as it is.
std::vector<std::string> storedChunks(const std::string& file) {
  std::vector<std::string> out;
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  for (int i = 0; i < 1024; ++i) {
    size_t off = (be32(b + 4 * i) >> 8) * 4096;
    if (off == 0 || off + 5 > file.size()) continue;
    uint32_t len = be32(b + off);
    if (len <= 1 || b[off + 4] != 2 || off + 4 + len > file.size()) continue;
    auto plain = qv::nbt::inflateZlib(std::string_view(file).substr(off + 5, len - 1),
                                      qv::nbt::kMaxInflated);
    if (plain) out.push_back(std::move(*plain));
  }
  return out;
}

std::vector<std::string> reencodedChunks(const std::string& file) {
  std::vector<std::string> out;
  (void)qv::readRegionBytes(
      qv::Context::background(), file,
      [&](int, int, const qv::nbt::Compound& root) { out.push_back(qv::nbt::encode(root)); });
  return out;
}

void compare(const char* label, const std::vector<std::string>& chunks, int runs, bool peer) {
  size_t bytes = 0;
  std::string joined;  // length-prefixed, for the Node side
  for (const auto& c : chunks) {
    bytes += c.size();
    uint32_t n = static_cast<uint32_t>(c.size());
    joined.append(reinterpret_cast<const char*>(&n), 4);
    joined += c;
  }
  double best = 1e18;
  double bestCpu = 1e18;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    double cpu = cpuSeconds();
    for (const auto& c : chunks) {
      auto root = qv::nbt::decode(c, qv::nbt::Arrays::Keep);
      if (!root) std::abort();
    }
    bestCpu = std::min(bestCpu, cpuSeconds() - cpu);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  double ours = bytes / best / 1e6;
  double oursCpu = bytes / bestCpu / 1e6;
  fmt::print("{}: {} chunks, {:.1f} MB of chunk NBT (MB/s by the clock / by CPU time)\n", label,
             chunks.size(), bytes / 1e6);
  fmt::print("  ours (arrays kept):  {:8.1f} / {:8.1f}\n", ours, oursCpu);
  if (!peer) return;

  std::string tmp = "/tmp/qv-bench-chunks.bin";
  if (!qv::fs::writeFileAtomic(tmp, joined)) std::abort();
  auto out = qv::platform::runCommand(
      "/usr/bin/node",
      {std::string(QV_SOURCE_DIR) + "/bench/worlds/nbt_bench.js", tmp, std::to_string(runs)},
      std::chrono::minutes(5));
  qv::fs::remove(tmp);
  if (!out || out->exitCode != 0) {
    fmt::print("  prismarine-nbt: not run ({})\n", out ? out->output : out.error().text());
    return;
  }
  double theirs = 0;
  double theirsCpu = 0;
  if (std::sscanf(out->output.c_str(), "%lf %lf", &theirs, &theirsCpu) != 2) {
    fmt::print("  prismarine-nbt: unreadable answer ({})\n", out->output);
    return;
  }
  fmt::print("  prismarine-nbt:      {:8.1f} / {:8.1f}\n", theirs, theirsCpu);
  fmt::print("  ratio: {:.1f} x / {:.1f} x (goal >= 10)\n", ours / theirs, oursCpu / theirsCpu);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  bool peer = !(argc > 2 && std::strcmp(argv[2], "--ours") == 0);
  std::string region =
      std::string(QV_FIXTURES_DIR) + "/worlds/worlds/1.18.1_go-mc/region/r.-1.-1.mca";
  auto file = qv::fs::readFile(region);
  if (!file) return 1;
  compare("as stored", storedChunks(*file), runs, peer);
  compare("re-encoded", reencodedChunks(*file), runs, peer);
  return 0;
}
