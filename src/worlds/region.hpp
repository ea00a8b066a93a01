#pragma once
// Region files (32 × 32 chunks each) and the compact chunk model the map is
// drawn from: which block is at a position, and how high a column's surface is.
// Understands the chunk layouts from 1.13 on, with both packings of the long
// arrays (values spanning two longs before DataVersion 2556, aligned from
// 2556) and the taller worlds of 1.18; older chunks have no palettes and
// yield chunks without sections.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "files/nbt.hpp"

namespace qv {

struct Section {
  std::vector<std::string> pal;  // block names without "minecraft:"
  std::vector<int64_t> data;     // packed palette indices, may be empty
  int bits = 4;
  bool spanning = false;

  // The palette index at 0..4095 (x + 16 z + 256 y), or -1 for air
  // (an empty palette or an index outside it).
  int index(int i) const;
  std::string_view at(int i) const;
};

struct Chunk {
  int lowSection = 0;             // index of sections[0]
  std::vector<Section> sections;  // consecutive section indices; empty palette = none
  std::vector<int64_t> height;    // packed height map, may be empty
  int hbits = 9;
  bool hspan = false;
  int minY = 0;

  const Section* section(int sy) const;
  std::string_view block(int x, int y, int z) const;
  // The y of the top block from the height map, if there is one.
  std::optional<int> top(int x, int z) const;
};

// Bit-packed value at index n, or -1 when the index lies beyond the data.
int64_t unpack(const std::vector<int64_t>& data, int bits, int n, bool spanning);

// The visitor may take the root apart (parseChunk(std::move(root))).
using ChunkVisitor = std::function<void(int x, int z, nbt::Compound& root)>;

// Which members of the chunks are decoded: all of them, or only those the
// chunk model reads (block entities, biomes, light and the rest are skipped
// unbuilt, which makes drawing a map much cheaper).
enum class ChunkMembers { All, Model };

// The largest file the format can describe: the 8 KiB header and 1024 chunks
// of at most 255 sectors of 4 KiB. Anything larger is not read.
constexpr int64_t kMaxRegionFileBytes = 8192 + int64_t{1024} * 255 * 4096;

// Calls `visit` for every chunk of the file that decodes, in entry order. Only
// the file as a whole can fail ("region too small", or the read error); a bad
// chunk is skipped. The context is checked before every chunk: once it has
// ended (its client left, or its time budget ran out) no further chunk is
// decoded and its error is returned.
Status readRegion(const Context& ctx, const std::string& path, const ChunkVisitor& visit,
                  ChunkMembers members = ChunkMembers::All);
// The same over bytes already in memory.
Status readRegionBytes(const Context& ctx, std::string_view file, const ChunkVisitor& visit,
                       ChunkMembers members = ChunkMembers::All);

// The chunk model, or nothing when the chunk is still being generated.
std::optional<Chunk> parseChunk(const nbt::Compound& root);
// The same, moving the packed arrays out of the root instead of copying them.
std::optional<Chunk> parseChunk(nbt::Compound&& root);

}  // namespace qv
