#pragma once
// The Forge and NeoForge version lists of one game version, newest first,
// from the loaders' Maven repositories (with the mirror's Forge list as a
// fallback when Forge's own metadata cannot be had).

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "loaders/loader_version.hpp"

namespace qv {

// Full Forge version strings (1.20.1-47.2.0), newest first. The promotions
// list only marks the recommended build; when it has none for the game, the
// newest build counts as stable. An unknown game version gives an empty list.
Result<std::vector<LoaderVersion>> forgeVersions(const Context& ctx, const std::string& game);

// NeoForge versions as published (20.4.237; for game 1.20.1 the "forge"
// artifact's 1.20.1-47.1.106), newest first; beta and alpha builds are not
// stable.
Result<std::vector<LoaderVersion>> neoVersions(const Context& ctx, const std::string& game);

// The pure halves of the two lists, for callers that already hold the documents.
// `recommended` is the promotions entry for the game, or empty.
std::vector<LoaderVersion> forgeList(std::vector<std::string> candidates, const std::string& game,
                                     const std::string& recommended);
// The candidates of the mirror's Forge list: game-build, plus "-branch" when set.
std::vector<std::string> forgeMirrorCandidates(const nlohmann::json& list, const std::string& game);
// The versions of a maven-metadata.xml document, in document order.
Result<std::vector<std::string>> mavenMetadataVersions(std::string_view xml);
std::vector<LoaderVersion> neoList(const std::vector<std::string>& published,
                                   const std::string& game);

}  // namespace qv
