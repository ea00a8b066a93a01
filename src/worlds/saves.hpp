#pragma once
// An instance's saves: the facts the saves tab shows, safe resolution of a
// save's folder name, ZIP backups and deletion.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

struct World {
  std::string Folder;  // the save's folder name (its identity)
  std::string Name;
  std::string Mode;  // "生存", "创造", "冒险", "旁观" or empty
  bool Hardcore = false;
  bool Cheats = false;
  int64_t LastPlayed = 0;  // Unix seconds
  std::string Version;
  int64_t Size = 0;
  bool HasIcon = false;
  std::string Seed;  // decimal, empty when unknown or 0
  int64_t Day = 0;
  std::string Error;  // "level.dat 已损坏" when level.dat cannot be read
};

void to_json(nlohmann::ordered_json& out, const World& w);

// The saves under runDir/saves, most recently played first. Folders without
// level.dat are not saves and are left out; never fails.
std::vector<World> ListWorlds(const std::string& runDir);

// Total size of the files below a folder; unreadable entries are skipped.
int64_t dirSize(const std::string& dir);

// runDir/saves/folder when folder is one plain name inside saves;
// "非法存档名" otherwise.
Result<std::string> WorldDir(const std::string& runDir, const std::string& folder);

// The save folder opened inside the run folder (WorldDir's rules for the
// name): everything read through it is the folder this open found, whatever
// its name points at later.
Result<fs::RootedDir> openWorld(const std::string& runDir, const std::string& folder);

// A save's icon.png is a small picture; a larger file is not read.
constexpr int64_t kMaxIconBytes = int64_t{16} << 20;
// The save's icon.png: a regular file inside the run folder (WorldDir's rules
// for the name), at most kMaxIconBytes.
Result<std::string> readWorldIcon(const std::string& runDir, const std::string& folder);

// Zips the save (without session.lock) into runDir/backups as
// "<folder>-YYYYMMDD-HHMMSS.zip" and returns the file's path. The archive is
// written under a temporary name and only renamed into place once complete,
// so a failed or cancelled backup leaves nothing behind.
Result<std::string> BackupWorld(const Context& ctx, const std::string& runDir,
                                const std::string& folder);
// The same into another folder below the run folder.
Result<std::string> backupWorldInto(const Context& ctx, const std::string& runDir,
                                    const std::string& folder, std::string_view backupsRel);

// Removes the save folder and everything in it; links inside (or a save
// that is itself a link) are removed as links, never followed.
Status DeleteWorld(const std::string& runDir, const std::string& folder);

}  // namespace qv
