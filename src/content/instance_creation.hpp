#pragma once
// Creating the instance a modpack installs into. Instance creation with mod
// loaders is its own subsystem; until it is wired in here, plain game
// instances are created directly and a pack that needs a loader is refused
// with a clear message.
//
// FIXME: once CreateInstance (game version, loader, loader version, the
// install environment with the name) exists, install it with
// setInstanceCreator at start-up and drop createVanillaInstance.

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

// Replaces the creator for the rest of the process (an empty one restores the
// built-in one).
void setInstanceCreator(InstanceCreator creator);

// Creates the instance with the creator in force.
Result<std::string> createInstance(const Context& ctx, const std::string& game,
                                   const std::string& loader, const std::string& loaderVersion,
                                   const InstallEnv& env);

// The built-in creator: a plain game instance, as a small document named
// env.Name that inherits from the game version (or the game version's own
// document, stamped, when the name is empty or equals it). A loader is
// refused with "暂不支持安装 %s 加载器".
Result<std::string> createVanillaInstance(const Context& ctx, const std::string& game,
                                          const std::string& loader,
                                          const std::string& loaderVersion, const InstallEnv& env);

}  // namespace qv::content
