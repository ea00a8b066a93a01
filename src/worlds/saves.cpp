/*
 * Lists the worlds under a run directory's saves folder, backs one up to a zip in backups, and
 * deletes one. Listing reads each level.dat into a World, which to_json can serialize. Backup and
 * deletion take a folder name and resolve it through WorldDir before touching the disk. A
 * level.dat that cannot be read is noted on its World, whereas backup and deletion return their
 * errors to the caller.
 */
#include "worlds/saves.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/path.hpp"
#include "gamedata/files.hpp"
#include "platform/fs.hpp"
#include "worlds/nbt.hpp"

namespace qv {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kBrokenLevel = "level.dat 已损坏";

// Codes outside 0 to 3 give an empty name. As findInt returns 0 for a missing member, a level
// without GameType shows as 生存.
std::string modeName(int64_t gameType) {
  switch (gameType) {
    case 0: return "生存";
    case 1: return "创造";
    case 2: return "冒险";
    case 3: return "旁观";
    default: return "";
  }
}

void fillFromLevel(World& w, const nbt::Compound& root, const std::string& levelPath) {
  const nbt::Compound* data = nbt::findCompound(root, "Data");
  // Without a Data compound the fields are looked up in the root itself.
  const nbt::Compound& d = data ? *data : root;
  if (const std::string* name = nbt::findString(d, "LevelName"); name && !name->empty()) w.Name = *name;
  w.Mode = modeName(nbt::findInt(d, "GameType"));
  w.Hardcore = nbt::findInt(d, "hardcore") == 1;
  w.Cheats = nbt::findInt(d, "allowCommands") == 1;
  int64_t lastPlayed = nbt::findInt(d, "LastPlayed");
  // LastPlayed is in milliseconds, so 1700000000123 becomes 1700000000 seconds. A missing, zero or
  // negative value falls back to the file's modification time, cut from nanoseconds to the same
  // unit so that ListWorlds can sort both kinds together.
  if (lastPlayed >= 1) {
    w.LastPlayed = lastPlayed / 1000;
  } else if (auto st = fs::stat(levelPath)) {
    w.LastPlayed = st->mtimeNs / 1000000000;
  }
  if (const nbt::Compound* version = nbt::findCompound(d, "Version")) {
    if (const std::string* name = nbt::findString(*version, "Name")) w.Version = *name;
  }
  int64_t seed = 0;
  if (const nbt::Compound* gen = nbt::findCompound(d, "WorldGenSettings")) seed = nbt::findInt(*gen, "seed");
  // A 0 may mean absent or a real zero, so RandomSeed is tried next; if that is 0 too, Seed is not
  // set here.
  if (seed == 0) seed = nbt::findInt(d, "RandomSeed");
  if (seed != 0) w.Seed = std::to_string(seed);
  // A day is 24000 ticks and the division drops the remainder: 50000 gives day 2.
  w.Day = nbt::findInt(d, "DayTime") / 24000;
}

std::string backupStamp(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, hence the two additions.
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

Error zipError(zip_t* z) { return Error::msg(fmt::format("写入备份失败：{}", zip_strerror(z))); }

}  // namespace

void to_json(nlohmann::ordered_json& out, const World& w) {
  out = nlohmann::ordered_json{{"folder", w.Folder}, {"name", w.Name},         {"mode", w.Mode},
                               {"hardcore", w.Hardcore}, {"cheats", w.Cheats}, {"lastPlayed", w.LastPlayed},
                               {"version", w.Version}, {"size", w.Size},       {"hasIcon", w.HasIcon}};
  if (!w.Seed.empty()) out["seed"] = w.Seed;
  out["day"] = w.Day;
  if (!w.Error.empty()) out["error"] = w.Error;
}

// Adds up the sizes of everything that is not a directory. Symbolic links count with their own
// size and are not followed, because both status calls look at the link itself. An error while
// walking ends the loop, so the result is then the total so far; a missing directory gives 0.
int64_t dirSize(const std::string& dir) {
  int64_t total = 0;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(dir, stdfs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (sec || stdfs::is_directory(status)) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

std::vector<World> ListWorlds(const std::string& runDir) {
  std::vector<World> out;
  std::error_code ec;
  // A missing saves directory sets ec, so the loop never starts and the list is empty.
  stdfs::directory_iterator it(path::join(runDir, "saves"), ec);
  for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    std::string folder = it->path().filename().string();
    std::string dir = it->path().string();
    World w;
    w.Folder = folder;
    w.Name = folder;
    w.HasIcon = fs::isFile(path::join(dir, "icon.png"));
    std::string levelPath = path::join(dir, "level.dat");
    auto level = nbt::ReadNBT(levelPath);
    if (!level) {
      // A directory without level.dat is not listed as a world. One whose level.dat exists but
      // cannot be read stays in the list under its folder name, with the error set.
      if (!fs::exists(levelPath)) continue;
      w.Error = kBrokenLevel;
    } else {
      fillFromLevel(w, *level, levelPath);
    }
    w.Size = dirSize(dir);
    out.push_back(std::move(w));
  }
  // Most recently played first; the stable sort keeps worlds with equal times in directory order.
  std::stable_sort(out.begin(), out.end(), [](const World& a, const World& b) { return a.LastPlayed > b.LastPlayed; });
  return out;
}

Result<std::string> WorldDir(const std::string& runDir, const std::string& folder) {
  if (folder.empty() || folder.find('/') != std::string::npos || folder.find('\\') != std::string::npos) {
    return fail("非法存档名");
  }
  // Only the success of this check is used; the path returned is the plain join, not the one
  // within produced.
  auto joined = within(path::join(runDir, "saves"), folder);
  if (!joined) return fail("非法存档名");
  return path::join(path::join(runDir, "saves"), folder);
}

Result<std::string> BackupWorld(const Context& ctx, const std::string& runDir, const std::string& folder) {
  std::string dir = QV_TRY(WorldDir(runDir, folder));
  std::string backups = path::join(runDir, "backups");
  QV_TRY_STATUS(fs::makeDirs(backups));
  std::string target = path::join(backups, folder + "-" + backupStamp(std::time(nullptr)) + ".zip");

  // libzip writes the archive to a temporary file beside the target and
  // renames it only when zip_close succeeds.
  int zerr = 0;
  zip_t* z = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Error err = Error::msg(fmt::format("创建备份文件失败：{}", zip_error_strerror(&e)));
    zip_error_fini(&e);
    return fail(err);
  }
  // Every failure after zip_open must leave through here, once: zip_discard frees the archive
  // without writing it, so z is unusable afterwards.
  auto abandon = [&](Error e) -> Result<std::string> {
    zip_discard(z);
    fs::remove(target);
    return fail(std::move(e));
  };

  // Entry names are relative to the parent of the world, so each starts with the world's folder,
  // as in "World/level.dat", and unpacking recreates that folder.
  stdfs::path base = stdfs::path(dir).parent_path();
  std::error_code ec;
  stdfs::recursive_directory_iterator it(dir, ec);
  if (ec) return abandon(Error::fromErrno(ec.value(), "walk " + dir));
  for (; it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return abandon(Error::fromErrno(ec.value(), "walk " + dir));
    if (auto done = ctx.check(); !done) return abandon(done.error());
    std::error_code sec;
    // Directories get no entry of their own, so empty ones do not appear in the backup.
    if (!it->is_regular_file(sec) || it->path().filename() == "session.lock") continue;
    std::string file = it->path().string();
    // A file that cannot be opened now (locked, vanished) is left out.
    if (!std::ifstream(file, std::ios::binary)) continue;
    std::string entry = it->path().lexically_relative(base).generic_string();
    std::replace(entry.begin(), entry.end(), '\\', '/');
    zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
    if (!src) return abandon(zipError(z));
    zip_int64_t idx = zip_file_add(z, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // The archive takes ownership of the source only when the add succeeds; after a failure it
    // must be freed here.
    if (idx < 0) {
      zip_source_free(src);
      return abandon(zipError(z));
    }
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  }
  // A failed increment also turns the iterator into the end iterator, which leaves the loop.
  // Without this check an incomplete walk would be saved as a complete backup.
  if (ec) return abandon(Error::fromErrno(ec.value(), "walk " + dir));

  // The files are read while the archive is closed; a cancellation then
  // stops the copy between files.
  const Context* watched = &ctx;
  zip_register_cancel_callback_with_state(
      z, [](zip_t*, void* ud) -> int { return static_cast<const Context*>(ud)->done() ? 1 : 0; }, nullptr,
      const_cast<Context*>(watched));
  // A failed zip_close leaves the archive open, so abandon still has to discard it. A cancellation
  // also surfaces as a failed close, and is reported with the context's own error instead of
  // libzip's.
  if (zip_close(z) != 0) {
    Error err = ctx.done() ? *ctx.err() : zipError(z);
    return abandon(std::move(err));
  }
  return target;
}

Status DeleteWorld(const std::string& runDir, const std::string& folder) {
  std::string dir = QV_TRY(WorldDir(runDir, folder));
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (ec) return fail(Error::wrap("删除存档失败：", Error::fromErrno(ec.value(), dir)));
  return {};
}

}  // namespace qv
