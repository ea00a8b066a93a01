#pragma once
// Old game versions read their assets from plain files named like the assets
// themselves instead of the hash-named object store; this lays out copies.

#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/version.hpp"

namespace qv {

// For an index marked "virtual" or "map_to_resources": copies every object to
// its name under the legacy root (the run folder's resources, or
// assets/virtual/<index id>) and returns that root. Empty for other indexes
// or when the index cannot be read. Names that would leave the root are skipped.
std::string prepareLegacyAssets(const Context& ctx, const std::string& gameDir,
                                const std::string& runDir, const Version& v);

// A plain copy that creates the destination's folders.
Status copyFile(const std::string& from, const std::string& to);

}  // namespace qv
