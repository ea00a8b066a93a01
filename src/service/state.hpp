#pragma once
// Queries about instances that many methods share.

#include <string>

#include "gamedata/instances.hpp"  // validInstanceID, runFolder
#include "service/app.hpp"

namespace qv {

// The folder in which an instance's game runs and keeps its mods, saves and
// options: its own version folder when isolated, else the game folder.
std::string runDir(App& app, const std::string& id);

}  // namespace qv
