/*
 * Describes a save for the map page and serves its region pictures as PNG bytes through a disk
 * cache. WorldMapInfo lists the regions of each dimension and adds what level.dat offers about
 * spawn, version and player. RegionTile first tries a cached file at least as new as the region;
 * otherwise it takes that tile's lock, looks again, renders, encodes and stores the result. The
 * locks are shared by the whole process, so simultaneous requests for the same tile wait for one
 * render and then normally find its file.
 */
#include "worlds/map_tiles.hpp"

#include <fmt/core.h>

#include <re2/re2.h>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/path.hpp"
#include "files/nbt.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"
#include "worlds/map_render.hpp"

namespace qv {

namespace {

constexpr std::string_view kDims[] = {"overworld", "nether", "end"};
// A region file begins with two 4 KiB tables, so a file no larger than this has no chunk data and
// would give an empty tile.
constexpr int64_t kHeaderOnly = 8192;

std::vector<std::pair<int, int>> listRegions(const fs::RootedDir& save, const std::string& folder) {
  static const RE2 pattern(R"(^r\.(-?\d+)\.(-?\d+)\.mca$)");
  std::vector<std::pair<int, int>> out;
  for (const auto& e : save.list(folder)) {
    int rx = 0, rz = 0;
    // FullMatch also fails when a number does not fit an int, so such a file is passed over.
    if (e.type != fs::EntryType::File || !RE2::FullMatch(e.name, pattern, &rx, &rz)) continue;
    if (e.size <= kHeaderOnly) continue;
    out.emplace_back(rx, rz);
  }
  // Orders by x first and z second through one combined key: (-1, 2) becomes -999998 and sorts
  // before (0, -3), which becomes -3. The 64-bit type keeps the product from overflowing.
  std::sort(out.begin(), out.end(), [](auto a, auto b) {
    return int64_t{a.first} * 1000000 + a.second < int64_t{b.first} * 1000000 + b.second;
  });
  return out;
}

// The tag may be a number or a text such as "minecraft:the_nether". A missing tag, another type or
// an unknown value counts as the overworld.
std::string playerDim(const nbt::Value* dim) {
  if (!dim) return "overworld";
  if (auto n = dim->integer()) return *n == -1 ? "nether" : *n == 1 ? "end" : "overworld";
  if (const std::string* s = dim->as<std::string>()) {
    if (s->find("nether") != std::string::npos) return "nether";
    if (s->find("end") != std::string::npos) return "end";
  }
  return "overworld";
}

// One render of a tile at a time. A waiter leaves when its context ends, so a
// request nobody waits for any more does not sit on a render slot until
// another request's render is done.
class TileLock {
 public:
  // Answers false only when the context ended while the tile was still busy; the caller must then
  // not call unlock().
  bool lock(const Context& ctx) {
    // Made before the lock is taken: on an ended context it runs at once.
    OnDone wake(ctx, [this] {
      // Holding the mutex keeps this wake-up from falling between a waiter's test of the condition
      // and its sleep, where it would be lost.
      std::lock_guard hold(mu_);
      cv_.notify_all();
    });
    std::unique_lock hold(mu_);
    cv_.wait(hold, [&] { return !busy_ || ctx.done(); });
    // A free tile is taken even if the context has just ended; the render is then left to notice
    // that itself.
    if (busy_) return false;
    busy_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard hold(mu_);
      busy_ = false;
    }
    // Every waiter is woken, because a single wake-up could go to one that is leaving on its ended
    // context while the others sleep on.
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
};

TileLock& tileLock(const std::string& tilePath) {
  static std::mutex mu;
  // Entries are never erased and the map is never destroyed, so a returned reference stays valid
  // for the life of the process. The unique_ptr keeps each lock in place when the map rehashes.
  static auto* locks = new std::unordered_map<std::string, std::unique_ptr<TileLock>>();
  std::lock_guard lock(mu);
  auto& slot = (*locks)[tilePath];
  if (!slot) slot = std::make_unique<TileLock>();
  return *slot;
}

// A tile is a 512 × 512 PNG; a cached file larger than this is no tile.
constexpr int64_t kMaxTileBytes = int64_t{16} << 20;

// The tile's bytes when it exists and is not older than the region file.
std::optional<std::string> freshTile(const std::string& cacheDir, const std::string& tileRel,
                                     int64_t regionMtime) {
  auto cache = fs::RootedDir::open(cacheDir);
  if (!cache) return std::nullopt;
  auto file = cache->openFile(tileRel, kMaxTileBytes);
  // Equal times count as fresh. The time and the bytes come from the same opened file, so a
  // replacement in between cannot mix the two.
  if (!file || file->mtimeNs() < regionMtime) return std::nullopt;
  auto bytes = file->readAll();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const MapInfo& m) {
  auto point = [](const std::optional<MapPoint>& p) {
    // An unknown position is written as null, so the key is present either way.
    if (!p) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json{{"x", p->X}, {"z", p->Z}, {"dim", p->Dim}};
  };
  nlohmann::ordered_json dims = nlohmann::ordered_json::object();
  for (const auto& [name, regions] : m.Dims) {
    auto list = nlohmann::ordered_json::array();
    for (auto [rx, rz] : regions) list.push_back({rx, rz});
    dims[name] = std::move(list);
  }
  out = nlohmann::ordered_json{{"dims", std::move(dims)},
                               {"player", point(m.Player)},
                               {"spawn", point(m.Spawn)},
                               {"version", m.Version},
                               {"legacy", m.Legacy}};
}

MapInfo WorldMapInfo(const std::string& saveDir) {
  auto save = fs::RootedDir::open(saveDir);
  if (!save) return {};
  return WorldMapInfo(*save);
}

MapInfo WorldMapInfo(const fs::RootedDir& save) {
  MapInfo info;
  for (std::string_view dim : kDims) {
    auto regions = listRegions(save, *regionFolderIn(dim));
    // Dimensions without a usable region are left out of the result.
    if (!regions.empty()) info.Dims.emplace_back(std::string(dim), std::move(regions));
  }
  auto level = nbt::ReadNBT(save, "level.dat");
  // An unreadable level.dat still leaves the region lists, so the map can be drawn without
  // markers.
  if (!level) return info;
  const nbt::Compound* data = nbt::findCompound(*level, "Data");
  if (!data) return info;
  info.Spawn = MapPoint{static_cast<double>(nbt::findInt(*data, "SpawnX")),
                        static_cast<double>(nbt::findInt(*data, "SpawnZ")), "overworld"};
  if (const nbt::Compound* v = nbt::findCompound(*data, "Version")) {
    if (const std::string* name = nbt::findString(*v, "Name")) info.Version = *name;
  }
  const nbt::Value* dv = nbt::find(*data, "DataVersion");
  int64_t dataVersion = nbt::findInt(*data, "DataVersion");
  // A DataVersion from 1 to 1450 counts as legacy. Without that tag, a save does so only if it has
  // no version name either.
  info.Legacy = (dataVersion > 0 && dataVersion < 1451) || (!dv && info.Version.empty());
  if (const nbt::Compound* player = nbt::findCompound(*data, "Player")) {
    const nbt::Value* pos = nbt::find(*player, "Pos");
    const nbt::List* list = pos ? pos->as<nbt::List>() : nullptr;
    // Pos holds x, y and z; the map takes the first and third. An entry that is not a double reads
    // as 0.
    if (list && list->size() == 3) {
      auto coord = [](const nbt::Value& v) { return v.as<double>() ? *v.as<double>() : 0.0; };
      info.Player = MapPoint{coord((*list)[0]), coord((*list)[2]),
                             playerDim(nbt::find(*player, "Dimension"))};
    }
  }
  return info;
}

Result<std::string> RegionTile(const Context& ctx, const std::string& cacheDir,
                               const std::string& saveDir, std::string_view dim, int rx, int rz) {
  if (!regionFolderIn(dim)) return fail("bad dim");
  fs::RootedDir save = QV_TRY(fs::RootedDir::open(saveDir));
  return RegionTile(ctx, cacheDir, save, dim, rx, rz);
}

Result<std::string> RegionTile(const Context& ctx, const std::string& cacheDir,
                               const fs::RootedDir& save, std::string_view dim, int rx, int rz) {
  auto folder = regionFolderIn(dim);
  if (!folder) return fail("bad dim");
  std::string name = fmt::format("r.{}.{}", rx, rz);
  // Asked before the cache, so a region file that is gone gives an error and not its old picture.
  auto region = QV_TRY(save.stat(path::join(*folder, name + ".mca")));
  std::string tileRel = std::string(dim) + "/" + name + ".png";
  if (auto fresh = freshTile(cacheDir, tileRel, region.mtimeNs)) return std::move(*fresh);

  // One time limit covers both the wait for the lock and the render.
  Context render = ctx.withTimeout(kRenderBudget);
  TileLock& lock = tileLock(path::join(cacheDir, tileRel));
  if (!lock.lock(render)) return fail(Error::wrap("地图渲染已停止：", *render.err()));
  // Releases the tile on every way out below, including the early returns inside QV_TRY; otherwise
  // later requests would wait until their contexts end.
  struct Unlock {
    TileLock& l;
    ~Unlock() { l.unlock(); }
  } unlock{lock};
  // Another request may have written the tile during the wait, which makes a second render
  // needless.
  if (auto fresh = freshTile(cacheDir, tileRel, region.mtimeNs)) return std::move(*fresh);
  auto rendered = RenderRegion(render, save, dim, rx, rz);
  // Cancellation gets the same wording as a failed wait for the lock; other errors pass on
  // unchanged.
  if (!rendered && rendered.error().isCancelled()) {
    return fail(Error::wrap("地图渲染已停止：", rendered.error()));
  }
  Image img = QV_TRY(std::move(rendered));
  std::string png = QV_TRY(encodePng(img));
  // A cache that cannot be written still yields the picture; it is written
  // inside the cache folder only.
  if (auto cache = fs::RootedDir::openOrCreate(cacheDir)) {
    if (auto tiles = cache->makeDirs(dim)) (void)tiles->writeFile(name + ".png", png);
  }
  return png;
}

std::string mapCacheDir(const std::string& dataDir, const std::string& saveDir) {
  // The name comes from the path text, so the same save reached by a different spelling gets its
  // own cache folder.
  return path::join(dataDir, "cache/map/" + crypto::sha1Hex(saveDir).substr(0, 16));
}

}  // namespace qv
