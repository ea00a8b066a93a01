/*
 * Parses a mod jar only when the map holds no entry with its path, size and modification time.
 * Both folder functions stat a jar first, pass size and time to get as the freshness check, and
 * then work on the record it returns.
 */
#include "content/mod_metadata_cache.hpp"

#include "content/content_folder.hpp"
#include "content/identify.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"

namespace qv::content {

namespace {
// Enough for the largest packs; past it the map starts afresh.
constexpr size_t kMaxEntries = 20000;
}  // namespace

ModMetadata ModMetadataCache::get(const std::string& path, int64_t size, int64_t mtimeNs) {
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.size == size && it->second.mtimeNs == mtimeNs)
      return it->second.meta;
  }
  ModMetadata meta = readModJar(path);
  std::lock_guard lock(mu_);
  // Emptied before the insert and under the same lock, so the map never holds more than
  // kMaxEntries; the assignment below also replaces the stale entry of a changed file.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_[path] = Entry{size, mtimeNs, meta};
  return meta;
}

std::vector<ModMetadata> readModsFolder(const std::string& runDir, ModMetadataCache& cache) {
  std::vector<ModMetadata> out;
  const std::string dir = contentDir(runDir, "mod");
  for (const ContentFile& f : ListContent(runDir, "mod")) {
    const std::string file = path::join(dir, f.File);
    auto st = fs::stat(file);
    ModMetadata meta =
        st ? cache.get(file, st->size, st->mtimeNs) : ModMetadata{.note = "无法读取文件"};
    // Set on the returned copy, not on the cached entry.
    meta.file = f.File;
    meta.enabled = f.Enabled;
    out.push_back(std::move(meta));
  }
  return out;
}

void nameUnknownJars(const std::string& runDir, std::vector<ContentItem>& items,
                     ModMetadataCache& cache) {
  const std::string dir = contentDir(runDir, "mod");
  for (auto& item : items) {
    if (!item.Project.empty()) continue;
    const std::string file = path::join(dir, item.File);
    auto st = fs::stat(file);
    if (!st || st->dir) continue;
    ModMetadata meta = cache.get(file, st->size, st->mtimeNs);
    // With no name and ids "a" and "b" the item gets "a"; with neither it gets an empty name.
    item.modName = meta.name.empty() && !meta.ids.empty() ? meta.ids.front() : meta.name;
    item.modVersion = meta.version;
  }
}

}  // namespace qv::content
