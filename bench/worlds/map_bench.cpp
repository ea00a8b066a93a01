// Rendering one full region of a real 1.18.1 save into its 512 × 512 tile,
// beside plain zlib inflation of all the region's chunks in the same process
// (the floor any renderer pays). Goal: render ≤ 1.5 × inflate.
//   build/bench/worlds/bench_map [runs]

#include <fmt/core.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "platform/fs.hpp"
#include "worlds/map_render.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Inflates every chunk record of a region file; returns the bytes produced.
size_t inflateAll(const std::string& file) {
  // Unsigned bytes keep the shifts below free of sign extension for values of 0x80 and up.
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  size_t total = 0;
  // One 1 MiB buffer serves all chunks; its contents are overwritten, since only the byte count
  // matters.
  std::vector<unsigned char> out(1 << 20);
  for (int i = 0; i < 1024; ++i) {
    // Big-endian entry: the upper three bytes give the offset in 4096-byte sectors, the low byte
    // the sector count. Bytes 00 00 02 01 make 0x201, so the shift leaves 2 and off is 8192.
    uint32_t loc = (uint32_t{b[4 * i]} << 24) | (uint32_t{b[4 * i + 1]} << 16) |
                   (uint32_t{b[4 * i + 2]} << 8) | b[4 * i + 3];
    size_t off = (loc >> 8) * 4096;
    // Offset zero marks a chunk that was never stored; otherwise the five header bytes must fit in
    // the file.
    if (off == 0 || off + 5 > file.size()) continue;
    // The length includes the compression type byte at off + 4, hence data from off + 5 and len -
    // 1 bytes of it.
    uint32_t len = (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) |
                   (uint32_t{b[off + 2]} << 8) | b[off + 3];
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<unsigned char*>(b + off + 5);
    zs.avail_in = len - 1;
    int rc;
    // Z_OK means there may be more to produce, so the buffer is handed over again; Z_STREAM_END or
    // an error ends the loop.
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
    } while (rc == Z_OK);
    total += zs.total_out;
    inflateEnd(&zs);
  }
  return total;
}

// Keeps the fastest run, as the one least disturbed by other load on the machine.
template <typename F>
double bestMs(int runs, F&& f) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  std::string save = std::string(QV_FIXTURES_DIR) + "/worlds/worlds/1.18.1_go-mc";
  auto file = qv::fs::readFile(save + "/region/r.-1.-1.mca");
  if (!file) {
    fmt::print(stderr, "fixture missing: {}\n", file.error().text());
    return 1;
  }
  size_t inflated = 0;
  double inflateMs = bestMs(runs, [&] { inflated = inflateAll(*file); });
  // Starts from the raw region bytes, so the time includes the renderer's own decompression and
  // compares directly with inflateMs.
  double renderMs = bestMs(runs, [&] {
    auto img = qv::renderRegionBytes(qv::Context::background(), *file, "overworld");
    if (!img) std::abort();
  });
  double pngMs = 0;
  {
    // Rendered once outside the timer, so that pngMs covers encoding alone.
    auto img = qv::renderRegionBytes(qv::Context::background(), *file, "overworld");
    pngMs = bestMs(runs, [&] { (void)qv::encodePng(*img); });
  }
  fmt::print("region r.-1.-1 ({} KiB, {} KiB inflated), best of {}\n", file->size() / 1024,
             inflated / 1024, runs);
  fmt::print("  zlib inflate of all chunks: {:8.2f} ms\n", inflateMs);
  fmt::print("  render to 512x512 tile:     {:8.2f} ms  ({:.2f} x inflate; goal <= 1.5)\n",
             renderMs, renderMs / inflateMs);
  fmt::print("  PNG encoding of the tile:   {:8.2f} ms\n", pngMs);
  return 0;
}
