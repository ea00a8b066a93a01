#pragma once
// Desktop shortcuts that launch an instance: made from the instance dialog,
// renamed with the instance and removed with it.

#include <string>

#include "service/app.hpp"

namespace qv {

RouteTable shortcutMethods(App& app);  // createShortcut

// After an instance was renamed: its shortcut, if it has one, shows the new name.
void renameShortcut(App& app, const std::string& id);
// After an instance was deleted: its shortcut goes too.
void forgetShortcut(App& app, const std::string& id);

}  // namespace qv
