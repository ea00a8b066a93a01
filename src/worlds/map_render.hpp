#pragma once
// Top-down pictures of a save: one 512 × 512 tile per region file, one pixel
// per block column, coloured from the top block with water depth and relief
// shading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/rooted_dir.hpp"
#include "worlds/region.hpp"

namespace qv {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // row after row, 4 bytes a pixel

  const uint8_t* pixel(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// The folder of a dimension's region files inside a save ("overworld",
// "nether", "end"), or nothing for another name.
std::optional<std::string> regionFolder(const std::string& saveDir, std::string_view dim);
// The same below the save folder ("region", "DIM-1/region", "DIM1/region").
std::optional<std::string> regionFolderIn(std::string_view dim);

// The nether's roof hides its terrain: the first block below the first open
// space, scanning down from y 118, skipping fire, roots and fungi.
std::optional<std::pair<int, std::string_view>> netherTop(const Chunk& chunk, int x, int z);

// Stops with the context's error once it ends (see readRegion).
Result<Image> RenderRegion(const Context& ctx, const std::string& saveDir, std::string_view dim,
                           int rx, int rz);
// The same through a save folder already opened.
Result<Image> RenderRegion(const Context& ctx, const fs::RootedDir& save, std::string_view dim,
                           int rx, int rz);
// The same over a region file's bytes already in memory.
Result<Image> renderRegionBytes(const Context& ctx, std::string_view file, std::string_view dim);

// PNG at the fastest compression level: tiles are remade, not shipped.
Result<std::string> encodePng(const Image& image);

}  // namespace qv
