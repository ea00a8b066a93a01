#pragma once
// The map overview of a save and its rendered tiles, cached as PNG files that
// are remade when their region file changes.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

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

// The tile of region (rx, rz) as PNG: from cacheDir/<dim>/r.<rx>.<rz>.png when
// that is not older than the region file, else rendered and stored there.
Result<std::string> RegionTile(const std::string& cacheDir, const std::string& saveDir, std::string_view dim, int rx,
                               int rz);

// The cache folder of a save's tiles: dataDir/cache/map/ + the first 16 hex
// digits of the SHA-1 of the save's path.
std::string mapCacheDir(const std::string& dataDir, const std::string& saveDir);

}  // namespace qv
