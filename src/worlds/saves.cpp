#include "worlds/saves.hpp"

#include <fmt/core.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/path.hpp"
#include "gamedata/files.hpp"
#include "platform/rooted_dir.hpp"
#include "worlds/nbt.hpp"

namespace qv {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kBrokenLevel = "level.dat 已损坏";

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

void fillFromLevel(World& w, const nbt::Compound& root, const fs::RootedDir& run,
                   const std::string& levelRel) {
  const nbt::Compound* data = nbt::findCompound(root, "Data");
  const nbt::Compound& d = data ? *data : root;
  if (const std::string* name = nbt::findString(d, "LevelName"); name && !name->empty())
    w.Name = *name;
  w.Mode = modeName(nbt::findInt(d, "GameType"));
  w.Hardcore = nbt::findInt(d, "hardcore") == 1;
  w.Cheats = nbt::findInt(d, "allowCommands") == 1;
  int64_t lastPlayed = nbt::findInt(d, "LastPlayed");
  if (lastPlayed >= 1) {
    w.LastPlayed = lastPlayed / 1000;
  } else if (auto st = run.stat(levelRel)) {
    w.LastPlayed = st->mtimeNs / 1000000000;
  }
  if (const nbt::Compound* version = nbt::findCompound(d, "Version")) {
    if (const std::string* name = nbt::findString(*version, "Name")) w.Version = *name;
  }
  int64_t seed = 0;
  if (const nbt::Compound* gen = nbt::findCompound(d, "WorldGenSettings"))
    seed = nbt::findInt(*gen, "seed");
  if (seed == 0) seed = nbt::findInt(d, "RandomSeed");
  if (seed != 0) w.Seed = std::to_string(seed);
  w.Day = nbt::findInt(d, "DayTime") / 24000;
}

std::string backupStamp(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Error zipError(zip_t* z) { return Error::msg(fmt::format("写入备份失败：{}", zip_strerror(z))); }

}  // namespace

void to_json(nlohmann::ordered_json& out, const World& w) {
  out = nlohmann::ordered_json{
      {"folder", w.Folder},     {"name", w.Name},     {"mode", w.Mode},
      {"hardcore", w.Hardcore}, {"cheats", w.Cheats}, {"lastPlayed", w.LastPlayed},
      {"version", w.Version},   {"size", w.Size},     {"hasIcon", w.HasIcon}};
  if (!w.Seed.empty()) out["seed"] = w.Seed;
  out["day"] = w.Day;
  if (!w.Error.empty()) out["error"] = w.Error;
}

namespace {

int64_t treeSize(const fs::RootedDir& root, std::string_view rel) {
  int64_t total = 0;
  // Links are counted as themselves and never followed; errors end the count.
  (void)root.walk(rel, [&](const fs::Entry& e) -> Status {
    if (e.type != fs::EntryType::Dir) total += e.size;
    return {};
  });
  return total;
}

std::string saveRel(const std::string& folder) { return "saves/" + folder; }

}  // namespace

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
    w.Name = e.name;
    w.HasIcon = root->isFile(rel + "/icon.png");
    std::string levelRel = rel + "/level.dat";
    auto level = nbt::ReadNBT(*root, levelRel);
    if (!level) {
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

Result<std::string> ReadWorldIcon(const std::string& runDir, const std::string& folder) {
  QV_TRY(WorldDir(runDir, folder));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  return root.readFile(saveRel(folder) + "/icon.png", kMaxIconBytes);
}

namespace {

// A file of the save, opened only when libzip reads it while the archive is
// closed, so a large save does not hold a descriptor per file.
struct SaveFileSource {
  const fs::RootedDir* save;
  std::string rel;
  fs::Entry entry;
  std::optional<fs::FileReader> reader;
  zip_error_t error;
};

zip_int64_t saveFileCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<SaveFileSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // Never through a link: the walk left links out, and one planted since
      // is refused here.
      auto r = s->save->openFile(s->rel, fs::kNoSizeCap, fs::LastLink::Refuse);
      if (!r) {
        zip_error_set(&s->error, ZIP_ER_OPEN, EACCES);
        return -1;
      }
      s->reader.emplace(std::move(*r));
      return 0;
    }
    case ZIP_SOURCE_READ: {
      auto n = s->reader->read(data, static_cast<size_t>(len));
      if (!n) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
      }
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      s->reader.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->mtime = static_cast<time_t>(s->entry.mtimeNs / 1000000000);
      st->size = static_cast<zip_uint64_t>(s->entry.size);
      st->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_INVAL, 0);
      return -1;
  }
}

}  // namespace

Result<std::string> BackupWorld(const Context& ctx, const std::string& runDir,
                                const std::string& folder) {
  QV_TRY(WorldDir(runDir, folder));
  fs::RootedDir root = QV_TRY(fs::RootedDir::open(runDir));
  fs::RootedDir save = QV_TRY(root.dir(saveRel(folder)));
  // A backups folder that is a link out of the run folder is refused, and
  // the archive is written inside the folder opened here, not through its name.
  auto made = root.makeDirs("backups");
  if (!made) return fail(Error::wrap("创建备份文件夹失败：", made.error()));
  fs::RootedDir backups = std::move(*made);
  std::string name = folder + "-" + backupStamp(std::time(nullptr)) + ".zip";
  std::string target = backups.pathOf(name);

  // libzip writes the archive to a temporary file beside the target and
  // renames it only when zip_close succeeds.
  int zerr = 0;
  zip_t* z = zip_open(backups.anchoredPath(name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Error err = Error::msg(fmt::format("创建备份文件失败：{}", zip_error_strerror(&e)));
    zip_error_fini(&e);
    return fail(err);
  }
  auto abandon = [&](Error e) -> Result<std::string> {
    zip_discard(z);
    (void)backups.remove(name);
    return fail(std::move(e));
  };

  Status walked = save.walk({}, [&](const fs::Entry& e) -> Status {
    QV_TRY_STATUS(ctx.check());
    // Regular files only: links (to files or folders) are not followed.
    if (e.type != fs::EntryType::File || path::baseName(e.name) == "session.lock") return {};
    // A file that cannot be opened now (locked, vanished) is left out.
    if (!save.openFile(e.name, fs::kNoSizeCap, fs::LastLink::Refuse)) return {};
    std::string entry = folder + "/" + e.name;
    auto* state = new SaveFileSource{&save, e.name, e, std::nullopt, {}};
    zip_error_init(&state->error);
    zip_source_t* src = zip_source_function(z, saveFileCallback, state);
    if (!src) {
      zip_error_fini(&state->error);
      delete state;
      return fail(zipError(z));
    }
    zip_int64_t idx = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return fail(zipError(z));
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
    return {};
  });
  if (!walked) return abandon(walked.error());

  // The files are read while the archive is closed; a cancellation then
  // stops the copy between files.
  const Context* watched = &ctx;
  zip_register_cancel_callback_with_state(
      z, [](zip_t*, void* ud) -> int { return static_cast<const Context*>(ud)->done() ? 1 : 0; },
      nullptr, const_cast<Context*>(watched));
  if (zip_close(z) != 0) {
    Error err = ctx.done() ? *ctx.err() : zipError(z);
    return abandon(std::move(err));
  }
  return target;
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
