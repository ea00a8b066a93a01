#pragma once
// Modrinth modpacks (".mrpack": a ZIP with modrinth.index.json, files to
// download and override folders) installed as new isolated instances, from
// the catalogue or from a file the user dropped.

#include <map>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/install_env.hpp"

namespace qv::content {

struct PackInstall {
  std::string id;  // the new instance, once it exists (it stays after a later failure)
  Status status;
};

// Downloads the newest catalogue version of the pack that needs a supported
// loader into the game folder's .quillaven-tmp, installs it with
// InstallMrpack (the name defaults to the project's title) and records the
// project's title and icon as the instance's pack. The pack file is removed
// afterwards.
PackInstall InstallModpack(const Context& ctx, const std::string& project, const std::string& name,
                           const InstallEnv& env);

// Installs a pack file as a new instance named `name` (or the pack's own
// name), made safe and unique. Index paths and override entries that would
// leave the instance folder are skipped; files marked unsupported on the
// client are not downloaded.
PackInstall InstallMrpack(const Context& ctx, const std::string& file, const std::string& name,
                          const InstallEnv& env);

// The loader and loader version a pack's dependencies ask for: the first of
// "fabric-loader", "quilt-loader", "neoforge" (prefixed "1.20.1-" for game
// 1.20.1) and "forge" (game version + "-" + value); both empty for none.
struct PackLoader {
  std::string loader, version;
};
PackLoader packLoader(const std::map<std::string, std::string>& dependencies,
                      const std::string& game);

// A usable folder name: trimmed, \ / : * ? " < > | turned into "-", control
// characters dropped; "整合包-MMDD-HHMM" (local time) when nothing is left.
std::string sanitizeName(const std::string& name);
// The name, or "name (2)", "name (3)"… whichever is not yet taken in versions.
std::string uniqueInstanceName(const std::string& gameDir, const std::string& name);

}  // namespace qv::content
