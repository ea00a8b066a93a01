/*
 * Loads, holds and saves the two maps that spare unchanged files a new hash and known hashes a new
 * lookup. The caller locks the mutex, calls load before touching the maps, sets dirty when it
 * changes them, and then calls save. Reading tolerates damage: a record that is not an object is
 * skipped, and a member of the wrong type becomes empty or zero.
 */
#include "content/mod_cache.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "files/routines.hpp"

namespace qv::content {

namespace {

std::string memberText(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t memberInt(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

void putIfSet(json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace

IdentifyCache::IdentifyCache(std::string folder, std::function<int64_t()> unixSeconds)
    : dir(std::move(folder)), clock(std::move(unixSeconds)) {}

int64_t IdentifyCache::now() const {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using detail::HashRec;
using detail::kMaxPathRecords;

void IdentifyCache::load() {
  if (loaded) return;
  // Set before reading, so a missing or unreadable file is not tried again on later calls. The
  // maps are cleared here, so entries added before the first load would be lost.
  loaded = true;
  hashes.clear();
  ids.clear();
  if (dir.empty()) return;
  if (auto doc = readJSON(path::join(dir, "mods.json"), kDataFileCap)) read(*doc);
}

void IdentifyCache::read(const json& doc) {
  if (!doc.is_object()) return;
  if (auto h = doc.find("hashes"); h != doc.end() && h->is_object()) {
    for (const auto& [file, rec] : h->items()) {
      if (!rec.is_object()) continue;
      hashes[file] = HashRec{memberInt(rec, "s"), memberInt(rec, "m"), memberText(rec, "h")};
    }
  }
  if (auto m = doc.find("ids"); m != doc.end() && m->is_object()) {
    for (const auto& [sha, rec] : m->items()) {
      if (!rec.is_object()) continue;
      ids[sha] = ModID{memberText(rec, "p"), memberText(rec, "v"), memberText(rec, "n"),
                       memberText(rec, "t"), memberText(rec, "i"), memberText(rec, "g"),
                       memberInt(rec, "c")};
    }
  }
}

void IdentifyCache::save() {
  if (!dirty || dir.empty()) return;
  // Cleared before the write, so a failed write is not repeated until something changes again.
  dirty = false;
  // With 20000 path records all are kept; with 20001 the whole path map goes, and those files are
  // hashed again.
  if (hashes.size() > kMaxPathRecords) hashes.clear();
  // A cache that cannot be written is simply rebuilt next time.
  (void)writeJSON(path::join(dir, "mods.json"), document());
}

json IdentifyCache::document() const {
  json h = json::object();
  for (const auto& [file, rec] : hashes)
    h[file] = json{{"s", rec.Size}, {"m", rec.Mod}, {"h", rec.SHA1}};
  json m = json::object();
  for (const auto& [sha, id] : ids) {
    json rec = json::object();
    // Empty texts are left out to keep the file small; memberText turns a missing key back into an
    // empty string, so nothing is lost on reading.
    putIfSet(rec, "p", id.Project);
    putIfSet(rec, "v", id.Version);
    putIfSet(rec, "n", id.Number);
    putIfSet(rec, "t", id.Title);
    putIfSet(rec, "i", id.Icon);
    putIfSet(rec, "g", id.Slug);
    rec["c"] = id.Checked;
    m[sha] = std::move(rec);
  }
  return json{{"hashes", h}, {"ids", m}};
}

}  // namespace qv::content
