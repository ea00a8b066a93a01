#pragma once
// The backup taken before content is updated, and its undo. The backup is a
// ZIP of the instance's mods and config folders (and the folder being
// updated when that is another one) in the run folder's backups, with a
// note of which folders it holds, so that the undo puts back exactly those
// folders as they were: files the update added go, files it replaced return.
// Only the newest few update backups are kept.

#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::content {

inline constexpr int kUpdateBackupsKept = 5;

// Zips the folders (those of them that exist are archived; every one is
// recorded, so an undo empties a folder that was missing; a folder that is a
// link is left out altogether) and removes the
// oldest update backups beyond the newest kUpdateBackupsKept. Returns the
// backup's file name in the run folder's backups.
Result<std::string> backupBeforeUpdate(const Context& ctx, const std::string& runDir,
                                       const std::vector<std::string>& folders);

// The folders an update of the kind touches: mods and config, and the kind's
// own folder.
std::vector<std::string> updateBackupFolders(std::string_view kind);

// Whether the name is one backupBeforeUpdate gives.
bool isUpdateBackupName(std::string_view name);

// Puts the backed-up folders back exactly as the backup holds them.
// "找不到这个更新备份" when it is missing or not an update backup.
Status restoreUpdateBackup(const Context& ctx, const std::string& runDir, const std::string& name);

}  // namespace qv::content
