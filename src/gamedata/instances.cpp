/*
 * Finds the instances under a game folder, edits the launcher's record inside their documents, and
 * builds cached summaries and content counts. An edit holds the document's writer lock from read
 * to write and then drops the cached summary; a lookup uses a cached summary only after a fresh
 * signature of its chain matches. The mutex mu_ guards both maps of InstanceSummaries and is
 * released before file work or a wait for a writer. It may be taken while a writer lock is held,
 * not the other way round.
 */
#include "gamedata/instances.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "core/json_text.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "gamedata/game_version.hpp"
#include "gamedata/resolve.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

// Used for the cached summaries and the writer locks alike, so both maps mean the same document by
// one key.
std::string infoKey(const std::string& gameDir, const std::string& id) {
  return gameDir + "|" + id;
}

// One stat per document; empty when some document of the chain is missing.
std::optional<std::string> chainSignature(const std::string& gameDir,
                                          const std::vector<std::string>& chain) {
  std::string sig;
  auto game = fs::RootedDir::open(gameDir);
  if (!game) return std::nullopt;
  for (const std::string& id : chain) {
    if (!validVersionID(id)) return std::nullopt;
    auto st = game->stat(versionJSONRel(id));
    if (!st || st->type != fs::EntryType::File) return std::nullopt;
    // Times are cut from nanoseconds to milliseconds. A document "a" of 120 bytes with mtimeNs
    // 1500000000 adds "a:120@1500;".
    sig += id + ":" + std::to_string(st->size) + "@" + std::to_string(st->mtimeNs / 1000000) + ";";
  }
  return sig;
}

// Entry names of a folder in byte order; empty when it cannot be read.
std::vector<std::filesystem::directory_entry> sortedEntries(const std::string& dir, bool& ok) {
  std::vector<std::filesystem::directory_entry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(fs::toPath(dir), ec);
  ok = !ec;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) out.push_back(*it);
  // A failure midway ends the loop with the entries read so far still in the list; `ok` is what
  // tells the caller.
  if (ec) ok = false;
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return fs::toUtf8(a.path().filename()) < fs::toUtf8(b.path().filename());
  });
  return out;
}

// A link to a folder counts, since is_directory follows it. An entry whose type cannot be queried
// counts as no folder.
bool isFolder(const std::filesystem::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);
}

// The length check keeps size() - 4 from wrapping round. "A.JAR" passes, while "a.jar.disabled"
// does not because its last four characters are "bled".
bool endsWithJarFolded(const std::string& name) {
  if (name.size() < 4) return false;
  return text::equalsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".jar");
}

}  // namespace

namespace {

// Rewrites the document with its keys sorted after `change` edited its
// "quillaven" record (an object, empty when there was none).
Status rewriteRecord(const Context& ctx, const std::string& gameDir, const std::string& id,
                     const std::function<void(json& record)>& change) {
  if (!validVersionID(id)) return fail("无效实例");
  InstanceSummaries* summaries = ctx.find<InstanceSummaries>();
  // Declared at function level so that the lock lasts until the return: the read, the change and
  // the write below form one step for other writers.
  std::unique_lock<std::mutex> writer;
  if (summaries) writer = summaries->lockWriter(gameDir, id);
  std::string file = VersionJSON(gameDir, id);
  std::string text = QV_TRY(readVersionText(gameDir, id));
  json doc = parseJSON(text);
  // Text that failed to parse is no object either, so this one test covers both cases and nothing
  // is written over a damaged file.
  if (!doc.is_object()) return fail("版本文件已损坏：" + file);
  json record = json::object();
  if (const json* raw = findMember(doc, "quillaven"); raw && raw->is_object()) record = *raw;
  change(record);
  doc["quillaven"] = std::move(record);

  // The names are collected first because the values are then moved out of `doc` one by one.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json sorted = json::object();
  for (const std::string& k : keys) sorted[k] = std::move(doc[k]);
  Status written = writeVersionText(gameDir, id, encodeJSON(sorted, 2));
  // Done whether or not the write succeeded. It takes mu_ while the writer lock is still held,
  // which lockWriter allows for by giving up mu_ before it waits.
  ForgetInfo(ctx, gameDir, id);
  return written;
}

}  // namespace

std::unique_lock<std::mutex> InstanceSummaries::lockWriter(const std::string& gameDir,
                                                           const std::string& id) {
  std::mutex* writer = nullptr;
  {
    // mu_ covers just the lookup. Waiting for the document's mutex while holding it would stall
    // other summaries and could deadlock with a writer that is calling ForgetInfo. The pointer
    // stays good after the unlock, as the mutex lives on the heap and growing the map does not
    // move it.
    std::lock_guard lock(mu_);
    auto& slot = writers_[infoKey(gameDir, id)];
    if (!slot) slot = std::make_unique<std::mutex>();
    writer = slot.get();
  }
  return std::unique_lock(*writer);
}

void stampMeta(const Context& ctx, const std::string& gameDir, const std::string& id,
               const std::function<void(InstanceMeta&)>& change) {
  (void)rewriteRecord(ctx, gameDir, id, [&](json& record) {
    InstanceMeta meta;
    (void)instanceMetaFromJSON(record, meta);
    // Set before `change` runs, so the callback sees the time and may replace it. A stored time
    // other than 0 is kept.
    if (meta.Created == 0) {
      meta.Created = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    }
    change(meta);
    // The record's own keys are written afresh (an emptied one goes); keys
    // it does not know, such as per-instance choices of other parts, stay.
    for (std::string_view key : kInstanceMetaKeys) record.erase(std::string(key));
    json own = instanceMetaToJSON(meta);
    for (auto& [k, v] : own.items()) record[k] = v;
  });
}

Status stampRecord(const Context& ctx, const std::string& gameDir, const std::string& id,
                   const std::function<void(json& record)>& change) {
  return rewriteRecord(ctx, gameDir, id, change);
}

// Fails for a bad id or a failed read. A document that is no object, or whose record is none,
// gives an empty object instead.
Result<json> readRecord(const std::string& gameDir, const std::string& id) {
  if (!validVersionID(id)) return fail("无效实例");
  std::string text = QV_TRY(readVersionText(gameDir, id));
  json doc = parseJSON(text);
  if (const json* raw = doc.is_object() ? findMember(doc, "quillaven") : nullptr;
      raw && raw->is_object())
    return *raw;
  return json::object();
}

Result<InstInfo> Info(const Context& ctx, const std::string& gameDir, const std::string& id) {
  InstanceSummaries* summaries = ctx.find<InstanceSummaries>();
  const std::string key = infoKey(gameDir, id);
  // A copy, so that the stats below run without mu_ and another thread may erase the entry
  // meanwhile.
  std::optional<InstanceSummaries::Entry> cached;
  if (summaries) {
    std::lock_guard lock(summaries->mu_);
    auto it = summaries->entries_.find(key);
    if (it != summaries->entries_.end()) cached = it->second;
  }
  if (cached) {
    auto sig = chainSignature(gameDir, cached->chain);
    if (sig && *sig == cached->signature) return cached->info;
  }

  Version own = QV_TRY(LoadVersion(gameDir, id));
  // Every document of the chain, a missing parent included: its later
  // appearance must change the signature.
  std::vector<std::string> chain;
  walkChain(gameDir, id, [&](const std::string& vid, const Result<Version>&) {
    chain.push_back(vid);
    return true;
  });

  InstInfo info;
  info.ID = id;
  info.Game = GameVersion(gameDir, id);
  // When a parent cannot be resolved the summary is still returned, with Loader empty and Java 0.
  // When it can, a major version of 17 stays 17, and a missing one or one below 1 becomes 8.
  if (auto resolved = Resolve(gameDir, id)) {
    info.Loader = DetectLoader(*resolved);
    info.Java = resolved->JavaVersion && resolved->JavaVersion->MajorVersion >= 1
                    ? resolved->JavaVersion->MajorVersion
                    : 8;
  }
  info.QV = own.QV;
  info.Isolated = own.QV && own.QV->Isolated;

  if (!summaries) return info;
  // A chain with a missing document has no signature, so its summary is not stored and the next
  // call builds it again.
  if (auto sig = chainSignature(gameDir, chain)) {
    std::lock_guard lock(summaries->mu_);
    summaries->entries_[key] = InstanceSummaries::Entry{std::move(chain), std::move(*sig), info};
  }
  return info;
}

// Writers drop the entry outright because a rewrite that keeps the size within the same
// millisecond would leave the signature unchanged.
void ForgetInfo(const Context& ctx, const std::string& gameDir, const std::string& id) {
  InstanceSummaries* summaries = ctx.find<InstanceSummaries>();
  if (!summaries) return;
  std::lock_guard lock(summaries->mu_);
  summaries->entries_.erase(infoKey(gameDir, id));
}

// Checks that the document exists without parsing it, so a damaged one is still listed here, while
// ListInstances leaves it out. An unreadable versions folder gives an empty list in both.
std::vector<std::string> InstanceIDs(const std::string& gameDir) {
  std::vector<std::string> ids;
  bool ok = false;
  for (const auto& e : sortedEntries(path::join(gameDir, "versions"), ok)) {
    std::string name = fs::toUtf8(e.path().filename());
    if (isFolder(e) && validVersionID(name) && hasVersionJSON(gameDir, name)) {
      ids.push_back(name);
    }
  }
  return ids;
}

std::vector<Version> ListInstances(const std::string& gameDir) {
  std::vector<Version> out;
  bool ok = false;
  for (const auto& e : sortedEntries(path::join(gameDir, "versions"), ok)) {
    if (!isFolder(e)) continue;
    if (auto v = LoadVersion(gameDir, fs::toUtf8(e.path().filename())))
      out.push_back(std::move(*v));
  }
  return out;
}

int CountContent(const Context& ctx, const std::string& runDir, const std::string& kind) {
  ContentCounts* counts = ctx.find<ContentCounts>();
  const char* folder = kind == "shader"         ? "shaderpacks"
                       : kind == "datapack"     ? "datapacks"
                       : kind == "resourcepack" ? "resourcepacks"
                                                : "mods";
  std::string dir = path::join(runDir, folder);
  // Taken before the folder is listed: if an entry is added during the count, the stored time is
  // older than the folder's and the next call counts again.
  auto st = fs::stat(dir);
  if (!st) return 0;
  // The kind is part of the key because an unknown kind shares the mods folder with "mod" but
  // counts without the name filter.
  const std::string key = dir + "|" + kind;
  if (counts) {
    std::lock_guard lock(counts->mu_);
    auto it = counts->entries_.find(key);
    if (it != counts->entries_.end() && it->second.mtimeNs == st->mtimeNs) {
      return it->second.count;
    }
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(fs::toPath(dir), ec);
  if (ec) return 0;
  // Only "mod" filters by name; every other kind, including unknown ones that
  // share the mods folder, counts each entry.
  bool modsOnly = kind == "mod";
  int count = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!modsOnly || endsWithJarFolded(fs::toUtf8(it->path().filename()))) ++count;
  }
  // A listing that broke off gives 0 and is not stored, so a partial count cannot stay in the
  // cache.
  if (ec) return 0;
  if (!counts) return count;
  std::lock_guard lock(counts->mu_);
  counts->entries_[key] = ContentCounts::Entry{st->mtimeNs, count};
  return count;
}

std::string runFolder(const std::string& gameDir, const std::string& id, bool isolated) {
  return isolated ? path::join(path::join(gameDir, "versions"), id) : gameDir;
}

bool runsIsolated(const Config& cfg, const std::optional<InstanceMeta>& own) {
  return cfg.Isolation || (own && own->Isolated);
}

}  // namespace qv
