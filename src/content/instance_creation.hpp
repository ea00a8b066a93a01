#pragma once
// Creating the instance a modpack installs into goes through the instance
// creator of the game data (name rules, loaders); tests hand their own down
// with the context.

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

// Creates the instance with the creator handed down with the context, else
// with CreateInstance.
Result<std::string> createInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env);

}  // namespace qv::content
