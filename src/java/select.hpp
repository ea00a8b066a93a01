#pragma once
// Choosing the Java a launch runs with: the user's own when the settings say
// so, else the best fitting installation found, else Mojang's runtime for the
// instance's requirement, downloaded on the spot.

#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "gamedata/config.hpp"
#include "gamedata/version.hpp"
#include "java/java.hpp"

namespace qv {

struct JavaRequirementResult {
  int Major = 8;
  std::string Component = "jre-legacy";
};

// From the resolved document's "javaVersion" (8 and "jre-legacy" without
// one), overridden by the instance's own JavaMajor.
JavaRequirementResult javaRequirement(const Version& resolved);

// The best 64-bit installation of a sorted list for a required major: the
// exact major first (earliest in the list), else for 16 and above the lowest
// newer major up to five above it.
std::optional<Java> pickJava(const std::vector<Java>& detected, int major);

// The home a manually entered Java path names, with a trailing separator and
// a trailing bin/java executable of either system removed.
std::string manualJavaHome(std::string typed);

// What the Java choice reports while it works.
struct JavaHooks {
  StageReporter Stage;
  Reporter Progress;
};

Result<Java> ResolveJava(const Context& ctx, const std::string& dataDir,
                         const std::string& instance, const Config& cfg,
                         const JavaHooks& hooks = {});

}  // namespace qv
