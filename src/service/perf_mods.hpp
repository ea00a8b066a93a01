#pragma once
// The one-click set of well-known performance mods for instances with a mod
// loader: which entries an instance still lacks, which catalogue project to
// take for each, and their installation through the content subsystem.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"

namespace qv {

// One entry of the set: catalogue slugs tried in order. Entries with two slugs
// are alternatives of which only one may be installed (two renderers crash
// the game).
struct PerfModEntry {
  std::array<std::string_view, 2> slugs;  // the second may be empty
};
inline constexpr std::array<PerfModEntry, 7> kPerfMods{{
    {{"sodium", "embeddium"}},
    {{"lithium", ""}},
    {{"ferrite-core", ""}},
    {{"modernfix", ""}},
    {{"immediatelyfast", ""}},
    {{"entityculling", ""}},
    {{"dynamic-fps", ""}},
}};

// Whether one of the mod display names looks like `name`: both lower case
// without "-", "_" and blanks, the name contained in the display name
// ("ferrite-core" matches FerriteCore-6.0.1-fabric.jar).
bool hasModLike(const std::vector<std::string>& modNames, std::string_view name);
// The display names of the run folder's mods, switched off ones included.
std::vector<std::string> modNames(const std::string& runDir);

// Whether the catalogue has a version of the project for a game version and
// loader; an error counts as none.
using VersionCheck = std::function<bool(std::string_view slug, std::string_view loader)>;

// The slug to install for an entry, or empty: nothing when a mod like any of
// its slugs is present; else the first slug with a fitting version, where a
// Quilt instance also takes a Fabric build.
std::string choosePerfMod(const PerfModEntry& entry, const std::vector<std::string>& modNames,
                          std::string_view loader, const VersionCheck& hasVersion);

// Installs the entries the instance lacks and returns the titles installed, in
// order. A plain game instance gets nothing. Failures of single entries are
// skipped and an unreadable instance is reported. A cancel stops it between
// entries with the titles installed so far; the caller sees its context end.
Result<std::vector<std::string>> InstallPerfMods(const Context& ctx, const std::string& gameDir,
                                                 const std::string& instanceID,
                                                 const std::string& runDir, const Reporter& report);

}  // namespace qv
