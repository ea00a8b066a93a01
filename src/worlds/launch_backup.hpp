#pragma once
// Backups of an instance's saves before its game starts, when the player
// chose them for the instance: every save that changed since its newest
// backup (one made by hand counts too) is zipped into backups/launch, and
// only the newest few of those are kept per save. Backups made by hand are
// never removed.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv {

inline constexpr int kDefaultWorldBackupsKept = 3;
inline constexpr int kMaxWorldBackupsKept = 100;

// The choice as the instance's record holds it: "backupWorldsBeforeLaunch"
// (off when absent) and "worldBackupsKept" (the default when absent or out
// of range).
struct WorldBackupChoice {
  bool enabled = false;
  int kept = kDefaultWorldBackupsKept;
};
WorldBackupChoice worldBackupChoice(const nlohmann::ordered_json& record);
void putWorldBackupChoice(nlohmann::ordered_json& record, const WorldBackupChoice& choice);

// Backs up the changed saves and trims the launch backups of each save to
// the newest `kept`. Returns the folders it backed up. A cancellation stops
// it between files and leaves no partial archive.
Result<std::vector<std::string>> backupChangedWorlds(const Context& ctx, const std::string& runDir,
                                                     int kept);

}  // namespace qv
