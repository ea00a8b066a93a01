/*
 * Turns lists of block names and raw payloads into region file bytes. columnChunk builds an NBT
 * tree, zlibbed deflates its encoded form, and regionFile places the payloads in 4096-byte sectors
 * behind an 8192-byte header. Type bytes, payloads and stated lengths are written as given, so a
 * test can describe a damaged chunk as easily as a good one.
 */
#pragma once
// Region files and chunks made on the fly for tests.

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/nbt.hpp"

namespace qv::testing {

inline std::string zlibbed(const std::string& plain) {
  // compressBound covers the worst case. compress takes len as the room available and leaves the
  // size written in it, which the resize then needs.
  uLongf len = compressBound(plain.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(plain.data()),
           plain.size());
  out.resize(len);
  return out;
}

// One chunk record; `length` may lie about its size (-1: the true length).
struct RegionRecord {
  int index;
  uint8_t type;
  std::string data;
  int64_t length = -1;
};

inline std::string regionFile(const std::vector<RegionRecord>& records) {
  std::string file(8192, '\0');
  for (const auto& r : records) {
    size_t sector = file.size() / 4096;
    // The 5 is four length bytes plus the type byte, and the sum rounds up: 4091 data bytes fill
    // one sector, 4092 need two.
    size_t sectors = (r.data.size() + 5 + 4095) / 4096;
    // The sector count has only the low 8 bits, so a record must stay under 256 sectors. A first
    // record of one sector gives 2 << 8 | 1 = 0x201.
    uint32_t loc = static_cast<uint32_t>(sector << 8 | sectors);
    for (int k = 0; k < 4; ++k) file[4 * r.index + k] = static_cast<char>(loc >> (24 - 8 * k));
    // The true length counts the type byte but not its own four bytes.
    uint32_t len =
        r.length < 0 ? static_cast<uint32_t>(r.data.size() + 1) : static_cast<uint32_t>(r.length);
    for (int k = 0; k < 4; ++k) file.push_back(static_cast<char>(len >> (24 - 8 * k)));
    file.push_back(static_cast<char>(r.type));
    file += r.data;
    // Padding to a full sector keeps the next record's file.size() / 4096 exact; the outer % adds
    // nothing when the size already fits.
    file.resize(file.size() + (4096 - file.size() % 4096) % 4096, '\0');
  }
  return file;
}

// A 1.18-layout chunk (yPos 0) whose every column holds column[y] at y; at
// most 16 distinct names. The height map points at the highest non-air block.
inline nbt::Compound columnChunk(const std::vector<std::string>& column) {
  std::vector<std::string> names;
  std::vector<int> idx;
  for (const auto& n : column) {
    auto it = std::find(names.begin(), names.end(), n);
    if (it == names.end()) names.push_back(n);
    idx.push_back(static_cast<int>(std::find(names.begin(), names.end(), n) - names.begin()));
  }
  nbt::List pal;
  for (const auto& n : names) pal.push_back(nbt::Compound{{"Name", "minecraft:" + n}});
  nbt::List sections;
  int count = static_cast<int>((column.size() + 15) / 16);
  for (int sy = 0; sy < count; ++sy) {
    std::vector<int64_t> data(256, 0);  // 4 bits per index, 16 per long
    for (int i = 0; i < 4096; ++i) {
      size_t y = static_cast<size_t>(sy * 16 + i / 256);
      // Places above the column take air's palette index, so a column whose size is not a multiple
      // of 16 must have "air" among its names.
      int v = y < column.size()
                  ? idx[y]
                  : static_cast<int>(std::find(names.begin(), names.end(), "air") - names.begin());
      data[i / 16] |= int64_t{v} << (4 * (i % 16));
    }
    sections.push_back(nbt::Compound{
        {"Y", int8_t(sy)}, {"block_states", nbt::Compound{{"palette", pal}, {"data", data}}}});
  }
  int top = -1;
  for (int y = 0; y < static_cast<int>(column.size()); ++y) {
    if (column[y] != "air") top = y;
  }
  std::vector<int64_t> height(37, 0);
  // Stores top + 1 in 9 bits, 7 to a long: n = 8 goes to height[1] at bit 9. An all-air column
  // stores 0.
  for (int n = 0; n < 256; ++n) height[n / 7] |= int64_t{top + 1} << (9 * (n % 7));
  return nbt::Compound{{"DataVersion", int32_t{2975}},
                       {"yPos", int32_t{0}},
                       {"Status", std::string("minecraft:full")},
                       {"sections", sections},
                       {"Heightmaps", nbt::Compound{{"MOTION_BLOCKING", height}}}};
}

}  // namespace qv::testing
