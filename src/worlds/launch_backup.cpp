/*
 * Decides by file times alone which saves need a new archive, makes it, then trims the older ones.
 * For each save, the newest time among its files is compared with the newest time among its
 * archives in both backup folders. Recognising an archive by its name is what ties it to a save,
 * so that one test drives both the comparison and the trimming. Only archives in the launch folder
 * are ever removed.
 */
#include "worlds/launch_backup.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "platform/rooted_dir.hpp"
#include "worlds/saves.hpp"

namespace qv {

namespace {

constexpr const char* kLaunchBackups = "backups/launch";

// "<folder>-YYYYMMDD-HHMMSS.zip" of exactly this folder: the stamp is
// checked whole, so the backups of "A-1" are never taken for those of "A".
bool isBackupOf(const std::string& name, const std::string& folder) {
  constexpr size_t kStamp = 15;  // YYYYMMDD-HHMMSS
  // One dash, the stamp and ".zip" add 20 characters to the folder name. Fixing the length first
  // also keeps the stamp view below inside the string.
  if (name.size() != folder.size() + 1 + kStamp + 4) return false;
  if (!name.starts_with(folder + "-") || !name.ends_with(".zip")) return false;
  std::string_view stamp(name.data() + folder.size() + 1, kStamp);
  for (size_t i = 0; i < kStamp; ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // Index 8 is the dash between date and time. Only the shape is tested, so a stamp of
    // 99999999-999999 passes too.
    if (i == 8 ? stamp[i] != '-' : !digit) return false;
  }
  return true;
}

std::vector<fs::Entry> backupsOf(const fs::RootedDir& run, const char* rel,
                                 const std::string& folder) {
  std::vector<fs::Entry> out;
  if (!run.isDir(rel)) return out;
  for (auto& e : run.list(rel)) {
    if (e.type == fs::EntryType::File && isBackupOf(e.name, folder)) out.push_back(std::move(e));
  }
  return out;
}

// The newest modification among the save's files; session.lock is touched
// by every start of the game, so it does not count.
int64_t newestChange(const fs::RootedDir& run, const std::string& folder) {
  // Stays 0 when no file counts or the walk yields nothing, and the caller then sees no change.
  int64_t newest = 0;
  (void)run.walk("saves/" + folder, [&](const fs::Entry& e) -> Status {
    if (e.type == fs::EntryType::File && path::baseName(e.name) != "session.lock")
      newest = std::max(newest, e.mtimeNs);
    return {};
  });
  return newest;
}

}  // namespace

WorldBackupChoice worldBackupChoice(const nlohmann::ordered_json& record) {
  WorldBackupChoice out;
  if (!record.is_object()) return out;
  if (auto on = record.find("backupWorldsBeforeLaunch"); on != record.end() && on->is_boolean())
    out.enabled = on->get<bool>();
  if (auto n = record.find("worldBackupsKept"); n != record.end() && n->is_number_integer()) {
    int64_t v = n->get<int64_t>();
    // A number outside the range keeps the default instead of being clamped: 0 or 101 both leave
    // 3.
    if (v >= 1 && v <= kMaxWorldBackupsKept) out.kept = static_cast<int>(v);
  }
  return out;
}

void putWorldBackupChoice(nlohmann::ordered_json& record, const WorldBackupChoice& choice) {
  record["backupWorldsBeforeLaunch"] = choice.enabled;
  record["worldBackupsKept"] = choice.kept;
}

Result<std::vector<std::string>> backupChangedWorlds(const Context& ctx, const std::string& runDir,
                                                     int kept) {
  std::vector<std::string> done;
  auto opened = fs::RootedDir::open(runDir);
  if (!opened) return done;  // no run folder yet: nothing to back up
  const fs::RootedDir& run = *opened;
  for (const World& w : ListWorlds(runDir)) {
    // The first error or cancellation ends the whole call; archives finished for earlier saves
    // stay on disk.
    QV_TRY_STATUS(ctx.check());
    auto previous = backupsOf(run, "backups", w.Folder);
    auto launch = backupsOf(run, kLaunchBackups, w.Folder);
    int64_t lastBackup = 0;
    for (const auto* list : {&previous, &launch})
      for (const auto& e : *list) lastBackup = std::max(lastBackup, e.mtimeNs);
    // A save without any archive has lastBackup 0, so any file with a later time triggers its
    // first backup.
    if (newestChange(run, w.Folder) <= lastBackup) continue;

    std::string zip = QV_TRY(backupWorldInto(ctx, runDir, w.Folder, kLaunchBackups));
    done.push_back(w.Folder);

    // The stamps sort by time; trim to the newest `kept`.
    std::vector<std::string> names;
    for (const auto& e : backupsOf(run, kLaunchBackups, w.Folder)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    // Adding `kept` to the index avoids an unsigned underflow when there are fewer names than
    // that. With 5 names and 3 kept, i = 0 and 1 are removed, and 2 + 3 < 5 ends the loop.
    for (size_t i = 0; i + static_cast<size_t>(kept) < names.size(); ++i)
      (void)run.remove(std::string(kLaunchBackups) + "/" + names[i]);
  }
  return done;
}

}  // namespace qv
