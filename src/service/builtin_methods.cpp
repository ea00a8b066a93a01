// The built-in methods: one table per subsystem, each declared beside its
// wrappers in its own file.
#include <nlohmann/json.hpp>

#include "service/instance_shortcut.hpp"
#include "service/method_registry.hpp"
#include "service/method_seams.hpp"
#include "service/method_tables.hpp"
#include "service/world_backup.hpp"

namespace qv {

// Building the tables and registering them are two separate passes. The account, world and server
// tables also receive their part of the seams, which is how replaced outside effects reach those
// methods.
Status addBuiltInMethods(MethodRegistry& registry, App& app, const MethodSeams& seams) {
  std::vector<RouteTable> tables;
  tables.push_back(stateMethods(app));
  tables.push_back(instanceMethods(app));
  tables.push_back(instanceSettingsMethods(app));
  tables.push_back(shortcutMethods(app));
  tables.push_back(launchMethods(app));
  tables.push_back(repairMethods(app));
  tables.push_back(accountMethods(app, seams.accounts));
  tables.push_back(contentMethods(app));
  tables.push_back(exportMethods(app));
  tables.push_back(historyMethods(app));
  tables.push_back(worldMethods(app, seams.world));
  tables.push_back(worldBackupMethods(app));
  tables.push_back(serverMethods(app, seams.world));
  tables.push_back(skinMethods(app));
  tables.push_back(pictureMethods(app));
  tables.push_back(optimizeMethods(app));
  // Stops at the first table the registry refuses and returns that error. The tables before it
  // have been added by then, so the registry is complete only when this function succeeds.
  for (auto& table : tables) QV_TRY_STATUS(registry.add(std::move(table)));
  return {};
}

}  // namespace qv
