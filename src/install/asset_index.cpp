/*
 * Turns an index document into a table of asset names and hashes, and maps index ids and hashes to
 * paths under the assets folder. A load derives the id from the version document, opens the file
 * inside the game folder and decodes it only when no cached entry matches the open file's size and
 * time. Callers share one const index, and the mutex guards just the table of entries.
 */
#include "install/asset_index.hpp"

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "files/routines.hpp"
#include "gamedata/resolve.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

// The minimum of two characters is what lets callers cut the folder name with substr(0, 2). Both
// letter cases pass, and the length is not held to that of a full SHA-1.
bool hexName(const std::string& hash) {
  if (hash.size() < 2) return false;
  for (char c : hash) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<AssetIndexFile> decodeAssetIndex(std::string_view text) {
  json doc = parseJSON(text);
  if (!doc.is_object()) return fail("资源索引不是 JSON 对象");
  AssetIndexFile out;
  bool ok = readBool(doc, "virtual", out.Virtual);
  // &= still runs the read when ok is already false, unlike &&; one mismatch anywhere fails the
  // whole index at the end.
  ok &= readBool(doc, "map_to_resources", out.MapToResources);
  if (const json* objects = findMember(doc, "objects")) {
    if (!objects->is_object()) return fail("资源索引的 \"objects\" 类型不对");
    for (auto it = objects->begin(); it != objects->end(); ++it) {
      // A null entry counts as absent, while an entry of another wrong type makes the decoding
      // fail.
      if (it.value().is_null()) continue;
      AssetObject obj;
      if (!it.value().is_object()) {
        ok = false;
        continue;
      }
      long long size = 0;
      ok &= readString(it.value(), "hash", obj.hash);
      ok &= readInt(it.value(), "size", size);
      obj.Size = size;
      out.Objects.emplace(it.key(), std::move(obj));
    }
  }
  if (!ok) return fail("资源索引中有类型不对的项");
  return out;
}

std::string assetIndexID(const Version& v) {
  if (v.AssetIndex && !v.AssetIndex->ID.empty()) return v.AssetIndex->ID;
  if (!v.Assets.empty()) return v.Assets;
  return "legacy";
}

std::string assetIndexPath(const std::string& gameDir, const Version& v) {
  return path::join(gameDir, "assets/indexes/" + assetIndexID(v) + ".json");
}

std::string assetObjectPath(const std::string& gameDir, const std::string& hash) {
  // Only hex names: anything else could point outside the objects folder.
  if (!hexName(hash)) return {};
  return path::join(gameDir, "assets/objects/" + hash.substr(0, 2) + "/" + hash);
}

Result<std::shared_ptr<const AssetIndexFile>> AssetIndexCache::load(const std::string& gameDir,
                                                                    const Version& v) {
  std::string id = assetIndexID(v);
  // The id comes from the document and becomes part of a path: "../../x" would lead to x.json in
  // the game folder itself.
  if (!within(path::join(gameDir, "assets/indexes"), id + ".json")) {
    return fail("非法资源索引名 " + id);
  }
  std::string file = assetIndexPath(gameDir, v);
  // Opened inside the game folder: an index that is a link leading out of it
  // is refused, and the open file is the one both judged and read.
  fs::RootedDir game = QV_TRY(fs::RootedDir::open(gameDir));
  fs::FileReader reader = QV_TRY(game.openFile("assets/indexes/" + id + ".json", kAssetIndexCap));
  {
    // Held for the lookup only, so decoding does not block other loads. Two threads that both miss
    // each decode the file, and the later one replaces the entry.
    std::lock_guard lock(mu_);
    auto it = entries_.find(file);
    if (it != entries_.end() && it->second.size == reader.size() &&
        it->second.mtimeNs == reader.mtimeNs()) {
      return it->second.index;
    }
  }
  std::string text = QV_TRY(reader.readAll());
  AssetIndexFile decoded = QV_TRY(decodeAssetIndex(text));
  auto shared = std::make_shared<const AssetIndexFile>(std::move(decoded));
  std::lock_guard lock(mu_);
  // Assignment, not emplace, because a stale entry for this file may exist; holders of the old
  // index keep it alive through their pointer.
  entries_[file] = Entry{reader.size(), reader.mtimeNs(), shared};
  return shared;
}

Result<std::shared_ptr<const AssetIndexFile>> loadAssetIndex(const Context& ctx,
                                                             const std::string& gameDir,
                                                             const Version& v) {
  if (AssetIndexCache* own = ctx.find<AssetIndexCache>()) return own->load(gameDir, v);
  AssetIndexCache once;  // without an owner's cache the index is decoded afresh
  return once.load(gameDir, v);
}

void Prewarm(const Context& ctx, const std::string& gameDir, const std::string& id) {
  auto v = Resolve(gameDir, id);
  if (v) (void)loadAssetIndex(ctx, gameDir, *v);
}

}  // namespace qv
