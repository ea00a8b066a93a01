#pragma once
// The parts of the crash table that name a mod: how a mod is shown to the
// player, the "disable" repair that takes its jar out, and the causes whose
// explanation depends on the mods folder rather than on one line of text.

#include <optional>
#include <string>
#include <string_view>

#include "launch/crash_recognisers.hpp"

namespace qv {

// "「Sodium」（sodium-0.5.8.jar）" for a known jar, else "「fallback」".
std::string modLabel(const content::ModMetadata* mod, std::string_view fallback);

// The mod a loader message names by id, or by a class or Mixin
// configuration of it; nullptr when the mods folder has none.
const content::ModMetadata* namedMod(std::string_view idOrName, const RunFacts& facts);
// The likeliest suspect of the crash, if any.
const content::ModMetadata* topSuspect(const RunFacts& facts);

// Offers to disable the mod's jar; without a known jar, the mod manager.
Diagnosis disableOrManage(std::string title, std::string detail, const content::ModMetadata* mod);

// How the loaders are called in text for the player.
std::string_view loaderName(std::string_view loader);
// The instance's loader: the one the launcher installed, else the one the
// log shows running.
std::string instanceLoader(const RunFacts& facts);

// Two jars of one mod id, in the wordings of the loaders; the older build is
// offered for disabling.
Diagnosis duplicateMods(std::string_view id, const RunFacts& facts);
// A jar skipped because it was built for another loader.
Diagnosis wrongLoader(std::string_view file, std::string_view builtFor, const RunFacts& facts);
// An enabled jar whose own metadata names only loaders the instance cannot load.
std::optional<Diagnosis> wrongLoaderFromMetadata(const RunFacts& facts);
// The crash report's headline for an exception inside a mod's code.
Diagnosis crashInMod(std::string_view description, const content::ModMetadata& mod);
// The same when no jar is known: the class of the frame nearest the top
// that is not the game's, a loader's or a library's.
Diagnosis crashInCode(std::string_view description, std::string_view className);
std::string_view firstModFrame(std::string_view text);

}  // namespace qv
