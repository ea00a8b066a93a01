#pragma once
// Sends every known Java to the high-performance graphics adapter (or takes
// that back), for the windowed and the console launcher alike.

#include <functional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv {

using GpuPreferenceSetter = std::function<Status(const std::string& executable, bool on)>;

// Applies the preference to the Java installations discovery already knows
// for these folders, without forcing a new search.
int ApplyGPUPreference(const Context& ctx, const std::string& gameDir, const std::string& dataDir,
                       bool on);

// javaExecutables are the paths of Java installations.
// Each is set twice: as it is, and with its first "javaw.exe" turned into
// "java.exe" (the same path again when it names neither). Returns how many of
// these changes succeeded; failures are only not counted. Where the choice is
// made at each launch instead (Linux), nothing changes and the count is 0.
int ApplyGPUPreference(const std::vector<std::string>& javaExecutables, bool on);
int ApplyGPUPreference(const std::vector<std::string>& javaExecutables, bool on,
                       const GpuPreferenceSetter& set);

}  // namespace qv
