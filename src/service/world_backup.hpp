#pragma once
// The per-instance choice to back up saves before a launch: the step the
// launch task runs first, and the two methods that show and set the choice.

#include "core/context.hpp"
#include "core/error.hpp"
#include "service/app.hpp"

namespace qv {

// When the instance asks for it: emits the stage "备份存档" and backs up the
// saves that changed. Failure: "备份存档失败：%w" (the game does not start
// without the backup it was asked to make); a cancellation as it is.
Status backupWorldsBeforeLaunch(App& app, const Context& ctx, const std::string& id);

// worldBackups, setWorldBackups
RouteTable worldBackupMethods(App& app);

}  // namespace qv
