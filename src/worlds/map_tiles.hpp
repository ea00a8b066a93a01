#pragma once
// The map overview of a save and its rendered tiles, cached as PNG files that
// are remade when their region file changes.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

struct MapPoint {
  double X = 0;
  double Z = 0;
  std::string Dim;  // "overworld", "nether" or "end"
};

struct MapInfo {
  // Dimension name → [rx, rz] of its regions; dimensions without regions are absent.
  std::vector<std::pair<std::string, std::vector<std::pair<int, int>>>> Dims;
  std::optional<MapPoint> Player;
  std::optional<MapPoint> Spawn;
  std::string Version;
  bool Legacy = false;  // older than block palettes: not drawable
};

void to_json(nlohmann::ordered_json& out, const MapInfo& m);

// Never fails: parts that cannot be read stay empty.
MapInfo WorldMapInfo(const std::string& saveDir);
// The same through a save folder already opened (see openWorld).
MapInfo WorldMapInfo(const fs::RootedDir& save);

// A render that takes longer is given up: a real region renders in well under
// a second, and a hostile one must not hold a render slot for minutes.
inline constexpr std::chrono::seconds kRenderBudget{10};

// The tile of region (rx, rz) as PNG: from cacheDir/<dim>/r.<rx>.<rz>.png when
// that is not older than the region file, else rendered and stored there.
// Waiting for another request's render of the same tile and rendering both
// end with the context (its client gone) or after kRenderBudget, with
// "地图渲染已停止：" and the cause; nothing is stored then.
Result<std::string> RegionTile(const Context& ctx, const std::string& cacheDir,
                               const std::string& saveDir, std::string_view dim, int rx, int rz);
// The same through a save folder already opened: the region judged fresh or
// stale and the region rendered are read from the one folder.
Result<std::string> RegionTile(const Context& ctx, const std::string& cacheDir,
                               const fs::RootedDir& save, std::string_view dim, int rx, int rz);

// The cache folder of a save's tiles: dataDir/cache/map/ + the first 16 hex
// digits of the SHA-1 of the save's path.
std::string mapCacheDir(const std::string& dataDir, const std::string& saveDir);

}  // namespace qv
