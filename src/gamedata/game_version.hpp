#pragma once
// Working out which Minecraft version and which mod loader an instance is.

#include <string>
#include <string_view>

#include "gamedata/version.hpp"

namespace qv {

// The first Minecraft version named in a text (1.x, 1.x.y, 2x.y[.z] or a weekly
// snapshot id such as 23w13a), or empty.
std::string versionInText(std::string_view text);

// The game version of an instance: the launcher's own record up the chain,
// then the fields other launchers write, then a version found in the id; the
// id itself as a last resort. Never fails.
std::string GameVersion(const std::string& gameDir, const std::string& id);

// "clientVersion", or the "game" entry of "patches", or a version in the id;
// empty when none (or when the document cannot be read).
std::string foreignGameVersion(const std::string& gameDir, const std::string& id);

// "quilt", "fabric", "neoforge", "forge" or empty for vanilla, from the
// launcher's record, the main class and the library names.
std::string DetectLoader(const Version& resolved);

// DetectLoader of the resolved instance, or empty when it cannot be resolved.
std::string InstanceLoader(const std::string& gameDir, const std::string& id);

}  // namespace qv
