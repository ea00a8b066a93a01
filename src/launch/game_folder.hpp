#pragma once
// Readying the game folder for a launch: the run folder, the game jar, the
// natives and the legacy assets. Each step returns the path it settled on;
// the command line is then built from those paths alone (command.hpp).

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/version.hpp"
#include "platform/host_facts.hpp"

namespace qv {

// Every path and disk fact the command line names.
struct GameFolderLayout {
  std::string RunDir;
  std::string nativesDir;
  std::string assetsRoot;
  std::string gameAssets;  // the legacy asset root, or assetsRoot when there is none
  std::string librariesDir;
  std::string logConfig;               // the log configuration file; empty when it is not on disk
  std::vector<std::string> classPath;  // libraries, then the game jar
  // The instance's game version, for the arguments that join a server; read
  // only when there is one to join (it walks the parent chain again).
  std::string GameVersion;
};

// Creates the run folder (with its parents) and returns it.
Result<std::string> prepareRunFolder(const std::string& gameDir, const std::string& id,
                                     bool isolated);

// The jar the game runs: the client jar, or for a loader that patches the jar
// in place the instance's own copy of it (copied anew when missing or of
// another size). Fails when the client jar is missing.
Result<std::string> prepareGameJar(const std::string& gameDir, const std::string& id,
                                   const Version& resolved);

// The log configuration file the document names, when it is on disk.
std::string logConfigFile(const std::string& gameDir, const Version& resolved);

// All of the above plus the natives and the legacy assets, for a resolved
// instance document (GameVersion is left empty).
Result<GameFolderLayout> prepareGameFolder(const Context& ctx, const std::string& gameDir,
                                           const std::string& id, bool isolated,
                                           const Version& resolved,
                                           const platform::HostFacts& host);

}  // namespace qv
