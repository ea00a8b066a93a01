#pragma once
// Creating the instance a modpack installs into goes through the instance
// creator of the game data (name rules, loaders); tests swap in their own.

#include <functional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/install_env.hpp"

namespace qv::content {

// Creates an instance named env.Name for the game version with the loader
// ("fabric", "quilt", "forge", "neoforge" or empty) and its version; returns
// the instance id.
using InstanceCreator = std::function<Result<std::string>(
    const Context& ctx, const std::string& game, const std::string& loader,
    const std::string& loaderVersion, const InstallEnv& env)>;

// Replaces the creator for the rest of the process (an empty one restores
// CreateInstance).
void setInstanceCreator(InstanceCreator creator);

// Creates the instance with the creator in force.
Result<std::string> createInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env);

}  // namespace qv::content
