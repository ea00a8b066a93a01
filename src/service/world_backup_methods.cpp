/*
 * Keeps the save-backup choice in the instance's own record and acts on it before a launch. The
 * page's two methods and the launch step go through that same record, so a launch follows what the
 * page last stored. The settings and the record are read afresh on each call, and no copy of the
 * choice is held here.
 */
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "gamedata/instances.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"
#include "service/world_backup.hpp"
#include "worlds/launch_backup.hpp"

namespace qv {

namespace {

struct WorldBackupParams {
  InstanceRef Instance;
  bool Enabled = false;
  long long Kept = 0;
  static auto fields() {
    return std::tuple{field("Instance", &WorldBackupParams::Instance),
                      field("Enabled", &WorldBackupParams::Enabled),
                      field("Kept", &WorldBackupParams::Kept)};
  }
};

json choiceJSON(const WorldBackupChoice& c) {
  return json{{"enabled", c.enabled}, {"kept", c.kept}};
}

Result<json> worldBackups(App& app, const InstanceParams& p) {
  json record = QV_TRY(readRecord(app.store().Get().GameDir, p.Instance.ID));
  return choiceJSON(worldBackupChoice(record));
}

Result<json> setWorldBackups(App& app, const WorldBackupParams& p) {
  // Checked while still a long long: 4294967297 narrowed first to a 32-bit int would become 1 and
  // pass.
  if (p.Kept < 1 || p.Kept > kMaxWorldBackupsKept)
    return fail(fmt::format("保留份数应在 1 到 {} 之间", kMaxWorldBackupsKept));
  WorldBackupChoice choice{p.Enabled, static_cast<int>(p.Kept)};
  QV_TRY_STATUS(stampRecord(app.root(), app.store().Get().GameDir, p.Instance.ID,
                            [&](json& record) { putWorldBackupChoice(record, choice); }));
  return choiceJSON(choice);
}

}  // namespace

Status backupWorldsBeforeLaunch(App& app, const Context& ctx, const std::string& id) {
  auto record = readRecord(app.store().Get().GameDir, id);
  if (!record) return {};  // the launch itself reports a missing instance
  WorldBackupChoice choice = worldBackupChoice(*record);
  // Returning before the emit keeps the stage message out of launches that make no backup.
  if (!choice.enabled) return {};
  app.emit("stage", "备份存档");
  auto done = backupChangedWorlds(ctx, runDir(app, id), choice.kept);
  if (!done) {
    // The context is asked first, since a cancelled backup also arrives here as a failure.
    if (ctx.done()) return fail(*ctx.err());
    return fail(Error::wrap("备份存档失败：", done.error()));
  }
  return {};
}

RouteTable worldBackupMethods(App& app) {
  return {
      {"worldBackups",
       typed<InstanceParams>(
           app, [&app](const Context&, const InstanceParams& p) { return worldBackups(app, p); })},
      {"setWorldBackups",
       typed<WorldBackupParams>(
           app,
           [&app](const Context&, const WorldBackupParams& p) { return setWorldBackups(app, p); })},
  };
}

}  // namespace qv
