#pragma once
// Creating an instance: check the name, then hand the work to the installer
// of the chosen loader, or, for plain vanilla, write a small named document
// that inherits from the game version (or stamp the vanilla document itself).

#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/install_env.hpp"

namespace qv {

// Returns the new instance's id. env.Name may be empty (no name: the
// installer's default). The game folder is env.cfg.GameDir. Name errors and
// duplicates are reported before anything is downloaded.
Result<std::string> CreateInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env);

// The refusal for a name a folder cannot have, or empty when the name is fine.
std::string instanceNameError(const std::string& name);

}  // namespace qv
