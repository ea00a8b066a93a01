#pragma once
// Forge and NeoForge: the launcher does an installer's work itself. It
// downloads the installer jar (checked against the SHA-1 the repository
// publishes beside it), unpacks the libraries it carries, writes its version
// document, downloads the libraries, and runs the client-side processors
// with Java, checking their outputs. Old installers embed the whole version
// document and need no processors.

#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/install_env.hpp"
#include "loaders/forge_profile.hpp"

struct zip;

namespace qv {

// Installs a "forge" or "neoforge" instance named env.Name (empty: game
// version + "-Forge" or "-NeoForge") and returns its id. An empty
// `loaderVersion` takes the stable entry of the catalogue. A name whose
// document exists is refused; on failure no instance folder of this install
// is left behind, and the temporary folder is removed in every case.
Result<std::string> InstallForge(const Context& ctx, const std::string& game,
                                 const std::string& loader, const std::string& loaderVersion,
                                 const InstallEnv& env);

// Carries out a downloaded installer for the instance env.Name, working in
// `tempDir`; returns the instance's id.
Result<std::string> runForgeInstaller(const Context& ctx, const std::string& installer,
                                      const std::string& tempDir, const std::string& game,
                                      const InstallEnv& env);

// The old format: the universal jar from the installer, the embedded version
// document with client libraries only, then the library downloads.
Result<std::string> legacyForge(const Context& ctx, struct zip* installer,
                                const ForgeProfile& profile, const std::string& game,
                                const std::string& name, const InstallEnv& env);

// "Forge" or "NeoForge".
std::string forgeDisplayName(const std::string& loader);

// Where the installer of a loader version is published.
std::string forgeInstallerURL(const std::string& loader, const std::string& version);

}  // namespace qv
