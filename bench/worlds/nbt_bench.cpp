// NBT decoding throughput on real chunk NBT (every chunk of a 1.18.1 region,
// inflated), beside prismarine-nbt under Node on the same bytes.
// Goal: ours ≥ 10 × its MB/s. The Node side needs tests/node/node_modules.
//   build/bench/worlds/bench_nbt [runs]

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_output.hpp"
#include "platform/fs.hpp"
#include "worlds/nbt.hpp"
#include "worlds/region.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  std::string region = std::string(QV_FIXTURES_DIR) + "/worlds/worlds/1.18.1_go-mc/region/r.-1.-1.mca";
  auto file = qv::fs::readFile(region);
  if (!file) return 1;
  // The chunks' NBT bytes, decompressed once: both sides decode the same bytes.
  std::vector<std::string> chunks;
  (void)qv::readRegionBytes(*file, [&](int, int, const qv::nbt::Compound& root) { chunks.push_back(qv::nbt::encode(root)); });
  size_t bytes = 0;
  std::string joined;  // length-prefixed, for the Node side
  for (const auto& c : chunks) {
    bytes += c.size();
    uint32_t n = static_cast<uint32_t>(c.size());
    joined.append(reinterpret_cast<const char*>(&n), 4);
    joined += c;
  }
  std::string tmp = "/tmp/qv-bench-chunks.bin";
  if (!qv::fs::writeFileAtomic(tmp, joined)) return 1;

  double best = 1e18;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    for (const auto& c : chunks) {
      auto root = qv::nbt::decode(c, qv::nbt::Arrays::Keep);
      if (!root) std::abort();
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  double ours = bytes / best / 1e6;
  fmt::print("{} chunks, {:.1f} MB of chunk NBT\n", chunks.size(), bytes / 1e6);
  fmt::print("  ours (arrays kept):  {:8.1f} MB/s\n", ours);

  std::string node = "/usr/bin/node";
  auto out = qv::platform::runCommand(node, {std::string(QV_SOURCE_DIR) + "/bench/worlds/nbt_bench.js", tmp, std::to_string(runs)},
                                      std::chrono::minutes(5));
  qv::fs::remove(tmp);
  if (!out || out->exitCode != 0) {
    fmt::print("  prismarine-nbt: not run ({})\n", out ? out->output : out.error().text());
    return 0;
  }
  double theirs = std::atof(out->output.c_str());
  fmt::print("  prismarine-nbt:      {:8.1f} MB/s\n", theirs);
  fmt::print("  ratio: {:.1f} x (goal >= 10)\n", ours / theirs);
  return 0;
}
