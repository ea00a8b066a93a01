/*
 * Lists the saves under a run folder's "saves" directory and opens, backs up or deletes one of
 * them by folder name. Functions handed a folder name pass it through WorldDir first, then open
 * the run folder as a RootedDir and reach the save by its relative path, not by the path string
 * WorldDir returned. ListWorlds takes its names from the directory listing instead and fills each
 * World from level.dat through fillFromLevel. No state is kept between calls, so each one opens
 * the run folder anew.
 */
#include "worlds/saves.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/path.hpp"
#include "files/nbt.hpp"
#include "files/routines.hpp"
#include "files/zip_writer.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kBrokenLevel = "level.dat 已损坏";

// An unknown game type gives an empty string, which to_json still writes out as "mode".
std::string modeName(int64_t gameType) {
  switch (gameType) {
    case 0:
      return "生存";
    case 1:
      return "创造";
    case 2:
      return "冒险";
    case 3:
      return "旁观";
    default:
      return "";
  }
}

// Overwrites only what level.dat supplies for the name and version, so w must already hold its
// fallbacks. levelRel is relative to run and serves only the modification time.
void fillFromLevel(World& w, const nbt::Compound& root, const fs::RootedDir& run,
                   const std::string& levelRel) {
  // The fields normally sit in a "Data" compound; without one they are looked up in the root
  // itself.
  const nbt::Compound* data = nbt::findCompound(root, "Data");
  const nbt::Compound& d = data ? *data : root;
  if (const std::string* name = nbt::findString(d, "LevelName"); name && !name->empty())
    w.Name = *name;
  w.Mode = modeName(nbt::findInt(d, "GameType"));
  w.Hardcore = nbt::findInt(d, "hardcore") == 1;
  w.Cheats = nbt::findInt(d, "allowCommands") == 1;
  // Milliseconds in the file, seconds in World: 1700000000123 becomes 1700000000. Below 1, the
  // modification time of level.dat stands in, cut from nanoseconds to seconds; if that cannot be
  // read either, LastPlayed keeps its 0.
  int64_t lastPlayed = nbt::findInt(d, "LastPlayed");
  if (lastPlayed >= 1) {
    w.LastPlayed = lastPlayed / 1000;
  } else if (auto st = run.stat(levelRel)) {
    w.LastPlayed = st->mtimeNs / 1000000000;
  }
  if (const nbt::Compound* version = nbt::findCompound(d, "Version")) {
    if (const std::string* name = nbt::findString(*version, "Name")) w.Version = *name;
  }
  // WorldGenSettings is asked first and RandomSeed only when that leaves 0. Zero doubles as
  // "unknown" here, so a world whose seed really is 0 also ends with an empty Seed.
  int64_t seed = 0;
  if (const nbt::Compound* gen = nbt::findCompound(d, "WorldGenSettings"))
    seed = nbt::findInt(*gen, "seed");
  if (seed == 0) seed = nbt::findInt(d, "RandomSeed");
  if (seed != 0) w.Seed = std::to_string(seed);
  // A game day has 24000 ticks, and the division drops the part day: 60000 ticks give day 2.
  w.Day = nbt::findInt(d, "DayTime") / 24000;
}

// Local time, not UTC. tm_year counts from 1900 and tm_mon from 0, hence the two additions: 124
// and 0 print as "202401".
std::string backupStamp(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const World& w) {
  out = nlohmann::ordered_json{
      {"folder", w.Folder},     {"name", w.Name},     {"mode", w.Mode},
      {"hardcore", w.Hardcore}, {"cheats", w.Cheats}, {"lastPlayed", w.LastPlayed},
      {"version", w.Version},   {"size", w.Size},     {"hasIcon", w.HasIcon}};
  // Left out when empty, as "error" is below. The seed travels as text because a 64-bit value can
  // exceed 2^53, past which a reader using doubles loses digits.
  if (!w.Seed.empty()) out["seed"] = w.Seed;
  out["day"] = w.Day;
  if (!w.Error.empty()) out["error"] = w.Error;
}

namespace {

int64_t treeSize(const fs::RootedDir& root, std::string_view rel) {
  int64_t total = 0;
  // Links are counted as themselves and never followed; errors end the count.
  (void)root.walk(rel, [&](const fs::Entry& e) -> Status {
    // A folder's own size is not counted, only that of the files and links in it.
    if (e.type != fs::EntryType::Dir) total += e.size;
    return {};
  });
  return total;
}

// Does no checking: the name must come from a directory listing or have passed WorldDir.
std::string saveRel(const std::string& folder) { return "saves/" + folder; }

}  // namespace

// The empty relative path makes the walk start at dir itself. A folder that cannot be opened
// counts as 0.
int64_t dirSize(const std::string& dir) {
  auto root = fs::RootedDir::open(dir);
  return root ? treeSize(*root, {}) : 0;
}

std::vector<World> ListWorlds(const std::string& runDir) {
  std::vector<World> out;
  auto root = fs::RootedDir::open(runDir);
  if (!root) return out;
  std::vector<fs::Entry> entries = root->list("saves");
  // The listing promises no order; the sort below keeps equal times in name order.
  std::sort(entries.begin(), entries.end(),
            [](const fs::Entry& a, const fs::Entry& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    // A save folder that is a link out of the run folder is not listed.
    if (e.type != fs::EntryType::Dir) continue;
    std::string rel = saveRel(e.name);
    World w;
    w.Folder = e.name;
    // The folder name stands in until fillFromLevel finds a non-empty LevelName, so a save with a
    // broken level.dat still has a name to show.
    w.Name = e.name;
    w.HasIcon = root->isFile(rel + "/icon.png");
    std::string levelRel = rel + "/level.dat";
    auto level = nbt::ReadNBT(*root, levelRel);
    if (!level) {
      // A failed read has two meanings: no level.dat at all means this is no save, while one that
      // exists but does not parse is listed with an error. The latter keeps LastPlayed 0 and so
      // sorts behind saves with a later time.
      if (!root->exists(levelRel)) continue;
      w.Error = kBrokenLevel;
    } else {
      fillFromLevel(w, *level, *root, levelRel);
    }
    w.Size = treeSize(*root, rel);
    out.push_back(std::move(w));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const World& a, const World& b) { return a.LastPlayed > b.LastPlayed; });
  return out;
}

// The name is judged as text first, with both slash styles refused on every platform, and then
// against the disk. A name with nothing behind it still yields a path, so success does not prove
// that the save exists.
Result<std::string> WorldDir(const std::string& runDir, const std::string& folder) {
  if (folder.empty() || folder.find('/') != std::string::npos ||
      folder.find('\\') != std::string::npos) {
    return fail("非法存档名");
  }
  auto joined = within(path::join(runDir, "saves"), folder);
  if (!joined) return fail("非法存档名");
  std::string dir = path::join(path::join(runDir, "saves"), folder);
  // Something of that name that does not resolve to a folder inside the run
  // folder (a link out, a file) is no save; an absent one is left to the caller.
  if (auto root = fs::RootedDir::open(runDir); root && root->lstat(saveRel(folder))) {
    if (!root->isDir(saveRel(folder))) return fail("非法存档名");
  }
  return dir;
}

Result<fs::RootedDir> openWorld(const std::string& runDir, const std::string& folder) {
  // Called only for its verdict; the returned path is dropped, and the folder is opened through
  // root instead.
  QV_TRY(WorldDir(runDir, folder));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  return root.dir(saveRel(folder));
}

Result<std::string> readWorldIcon(const std::string& runDir, const std::string& folder) {
  QV_TRY(WorldDir(runDir, folder));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  return root.readFile(saveRel(folder) + "/icon.png", kMaxIconBytes);
}

Result<std::string> BackupWorld(const Context& ctx, const std::string& runDir,
                                const std::string& folder) {
  return backupWorldInto(ctx, runDir, folder, "backups");
}

Result<std::string> backupWorldInto(const Context& ctx, const std::string& runDir,
                                    const std::string& folder, std::string_view backupsRel) {
  QV_TRY(WorldDir(runDir, folder));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  fs::RootedDir save = QV_TRY(root.dir(saveRel(folder)));
  // A backups folder that is a link out of the run folder is refused, and
  // the archive is written inside the folder opened here, not through its name.
  auto made = root.makeDirs(backupsRel);
  if (!made) return fail(Error::wrap("创建备份文件夹失败：", made.error()));
  fs::RootedDir backups = std::move(*made);
  std::string name = folder + "-" + backupStamp(std::time(nullptr)) + ".zip";
  auto zip = ZipWriter::create(backups, name);
  if (!zip) return fail(Error::wrap("创建备份文件失败：", zip.error()));
  // Compares the last path component, so a session.lock at any depth of the save is left out.
  auto notLock = [](const fs::Entry& e) { return path::baseName(e.name) != "session.lock"; };
  // The prefix puts every entry under the save's folder name, so unpacking yields one folder.
  if (Status s = zip->addTree(ctx, save, {}, folder + "/", notLock); !s) {
    // Once the context has ended its own error is returned without the prefix, so callers can tell
    // a cancelled backup from a failed write. The check after close does the same.
    if (ctx.done()) return fail(*ctx.err());
    return fail(Error::wrap("写入备份失败：", s.error()));
  }
  // The archive counts as a backup only after close succeeds; it also takes the context, so even
  // this last step can be cancelled.
  auto written = zip->close(ctx);
  if (!written) {
    if (ctx.done()) return fail(*ctx.err());
    return fail(Error::wrap("写入备份失败：", written.error()));
  }
  return written;
}

Status DeleteWorld(const std::string& runDir, const std::string& folder) {
  QV_TRY(WorldDir(runDir, folder));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  // A save that is a link is removed as a link; nothing below is followed.
  if (auto gone = root.removeTree(saveRel(folder)); !gone)
    return fail(Error::wrap("删除存档失败：", gone.error()));
  return {};
}

}  // namespace qv
