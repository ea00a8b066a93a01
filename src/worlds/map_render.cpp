/*
 * Turns one region file into a tile in two passes. The first visits each chunk as it is read,
 * finds the top block of every column, and writes its colour and its height; water is darkened by
 * depth at once. The second pass compares each height with the pixel to the north to add relief,
 * so it can only run after all chunks are in. Columns without data stay transparent and keep the
 * kNoData height. The RenderRegion overloads only locate and read the file before handing its
 * bytes to renderRegionBytes.
 */
#include "worlds/map_render.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "core/path.hpp"
#include "platform/rooted_dir.hpp"
#include "worlds/block_colors.hpp"

namespace qv {

namespace {

constexpr int kTile = 512;
// Marks a column without a known height; the relief pass must not compare against it.
constexpr int kNoData = -1048576;
constexpr int kTopScan = 8;
constexpr int kWaterScan = 23;

bool isAir(std::string_view n) { return n == "air" || n == "cave_air"; }

bool isWaterLike(std::string_view n) {
  return n == "water" || n == "seagrass" || n == "tall_seagrass" || n == "kelp" ||
         n == "kelp_plant" || n == "bubble_column";
}

// What the renderer needs of one palette entry, worked out once per section.
struct BlockInfo {
  Rgba color;
  bool visible = false;
  bool air = true;
  bool water = false;
  bool underWater = false;  // water-like or leaves: counted into the depth
};

BlockInfo infoOf(std::string_view name) {
  BlockInfo b;
  BlockColor c = blockColor(name);
  b.color = c.color;
  b.visible = c.visible;
  b.air = isAir(name);
  b.water = isWaterLike(name);
  b.underWater = b.water || name.ends_with("_leaves");
  return b;
}

const BlockInfo kAir{};

// Pairs a chunk with the BlockInfo of its palette entries, so colour lookups by name happen once
// per entry and not once per block. It keeps a reference, so the chunk must outlive the view.
class ChunkView {
 public:
  explicit ChunkView(const Chunk& c) : chunk_(c), infos_(c.sections.size()) {
    for (size_t i = 0; i < c.sections.size(); ++i) {
      // The order of the palette is kept, because at() uses a palette index directly as an index
      // into this list.
      for (const std::string& name : c.sections[i].pal) infos_[i].push_back(infoOf(name));
    }
  }

  const BlockInfo& at(int x, int y, int z) const {
    // The shift rounds down for negative heights too: with lowSection -4, y = -1 lies in section
    // -1 and gives k = 3. Heights outside the stored sections read as air.
    int k = (y >> 4) - chunk_.lowSection;
    if (k < 0 || k >= static_cast<int>(infos_.size())) return kAir;
    const Section& s = chunk_.sections[static_cast<size_t>(k)];
    // Blocks are numbered by x, then z, then y within the section: x 3, y -1, z 2 gives 3 + 32 +
    // 256 * 15 = 3875.
    int idx = s.index(x + 16 * z + 256 * (y & 15));
    if (idx < 0) return kAir;
    return infos_[static_cast<size_t>(k)][static_cast<size_t>(idx)];
  }

 private:
  const Chunk& chunk_;
  std::vector<std::vector<BlockInfo>> infos_;
};

// Clamps before the cast, since converting a double beyond the range of uint8_t is undefined: 240
// * 1.12 = 268.8 becomes 255.
uint8_t scale(uint8_t c, double f) {
  double v = c * f;
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<uint8_t>(v);
}

// Besides scaling the colour, this makes the pixel opaque whatever its alpha was.
void shade(uint8_t* px, double f) {
  px[0] = scale(px[0], f);
  px[1] = scale(px[1], f);
  px[2] = scale(px[2], f);
  px[3] = 255;
}

}  // namespace

std::optional<std::string> regionFolderIn(std::string_view dim) {
  if (dim == "overworld") return "region";
  if (dim == "nether") return "DIM-1/region";
  if (dim == "end") return "DIM1/region";
  return std::nullopt;
}

std::optional<std::string> regionFolder(const std::string& saveDir, std::string_view dim) {
  auto in = regionFolderIn(dim);
  if (!in) return std::nullopt;
  return path::join(saveDir, *in);
}

std::optional<std::pair<int, std::string_view>> netherTop(const Chunk& chunk, int x, int z) {
  bool open = false;
  // Solid blocks are passed over until the first air is met. `open` then stays set, so a skipped
  // fire or root does not hide the ground beneath it. A column with no air, or nothing below it,
  // has no result.
  for (int y = 118; y >= 1; --y) {
    std::string_view b = chunk.block(x, y, z);
    if (isAir(b)) {
      open = true;
      continue;
    }
    if (!open) continue;
    if (b == "fire" || b == "soul_fire" || b.ends_with("_roots") || b.ends_with("_fungus"))
      continue;
    return std::pair{y, b};
  }
  return std::nullopt;
}

Result<Image> renderRegionBytes(const Context& ctx, std::string_view file, std::string_view dim) {
  if (dim != "overworld" && dim != "nether" && dim != "end")
    return fail(fmt::format("未知维度 {}", dim));
  bool nether = dim == "nether";
  std::vector<int> heights(kTile * kTile, kNoData);
  Image img{kTile, kTile, std::vector<uint8_t>(static_cast<size_t>(kTile) * kTile * 4, 0)};

  QV_TRY_STATUS(readRegionBytes(
      ctx, file,
      [&](int cx, int cz, nbt::Compound& root) {
        auto chunk = parseChunk(std::move(root));
        // A chunk that cannot be parsed leaves its 16 × 16 pixels transparent and does not fail
        // the tile.
        if (!chunk) return;
        ChunkView view(*chunk);
        for (int z = 0; z < 16; ++z) {
          for (int x = 0; x < 16; ++x) {
            int topY = 0;
            const BlockInfo* top = nullptr;
            // Declared outside the branch because `top` points at it until the pixel is written.
            BlockInfo netherInfo;
            if (nether) {
              auto t = netherTop(*chunk, x, z);
              if (!t) continue;
              topY = t->first;
              netherInfo = infoOf(t->second);
              top = &netherInfo;
            } else {
              auto h = chunk->top(x, z);
              if (!h) continue;
              // The reported top may itself be air, so the search goes down from h to h - 7. If
              // all eight are air, the column stays blank and without a height.
              for (int i = 0; i < kTopScan; ++i) {
                const BlockInfo& b = view.at(x, *h - i, z);
                if (!b.air) {
                  topY = *h - i;
                  top = &b;
                  break;
                }
              }
              if (!top) continue;
            }
            int px = cx * 16 + x, pz = cz * 16 + z;
            // Stored before the visibility test, so an unseen block still serves as the northern
            // neighbour in the relief pass.
            heights[static_cast<size_t>(pz) * kTile + px] = topY;
            if (!top->visible) continue;
            uint8_t* out = &img.rgba[(static_cast<size_t>(pz) * kTile + px) * 4];
            out[0] = top->color.r;
            out[1] = top->color.g;
            out[2] = top->color.b;
            out[3] = top->color.a;
            if (top->water) {
              // The top water block counts as the first block of depth.
              int depth = 1;
              // Leaves also continue the depth. The scan stops at the first other block, or at a
              // depth of 24.
              for (int i = 1; i <= kWaterScan; ++i) {
                if (!view.at(x, topY - i, z).underWater) break;
                ++depth;
              }
              // Depth 1 gives a factor of 1.045, slightly brighter than the plain colour. The
              // darkening reaches its limit at depth 15, where the factor stays at 0.58.
              shade(out, 1.08 - std::min(0.035 * depth, 0.5));
            }
          }
        }
      },
      ChunkMembers::Model));

  // Row 0 is left out, as its northern neighbours belong to another tile. Only colours change here
  // and the heights stay, so earlier pixels do not affect later ones.
  for (int z = 1; z < kTile; ++z) {
    for (int x = 0; x < kTile; ++x) {
      uint8_t* px = &img.rgba[(static_cast<size_t>(z) * kTile + x) * 4];
      if (px[3] == 0) continue;
      int north = heights[static_cast<size_t>(z - 1) * kTile + x];
      if (north == kNoData) continue;
      uint8_t r = px[0], g = px[1], b = px[2];
      bool notBlue = b <= static_cast<uint8_t>(r + 60) || b <= static_cast<uint8_t>(g + 40);
      if (!notBlue) continue;
      int h = heights[static_cast<size_t>(z) * kTile + x];
      // Ground rising from the north is lightened and falling ground darkened, while equal heights
      // keep their colour.
      if (h > north)
        shade(px, 1.12);
      else if (h < north)
        shade(px, 0.84);
    }
  }
  return img;
}

Result<Image> RenderRegion(const Context& ctx, const std::string& saveDir, std::string_view dim,
                           int rx, int rz) {
  // Tested before opening, so an unknown dimension is reported even when the save folder is
  // missing.
  if (!regionFolderIn(dim)) return fail(fmt::format("未知维度 {}", dim));
  fs::RootedDir save = QV_TRY(fs::RootedDir::open(saveDir));
  return RenderRegion(ctx, save, dim, rx, rz);
}

Result<Image> RenderRegion(const Context& ctx, const fs::RootedDir& save, std::string_view dim,
                           int rx, int rz) {
  auto folder = regionFolderIn(dim);
  if (!folder) return fail(fmt::format("未知维度 {}", dim));
  // Nothing below the save folder may lead out of it, and a region file is
  // read only up to the size the format can describe.
  std::string file = QV_TRY(
      save.readFile(path::join(*folder, fmt::format("r.{}.{}.mca", rx, rz)), kMaxRegionFileBytes));
  return renderRegionBytes(ctx, file, dim);
}

}  // namespace qv
