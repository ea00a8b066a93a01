#pragma once
// What the service does once at start so that the first download, the first
// launch and the Java list are quick, and so that the picture caches stay
// bounded. Nothing here may hold up the end of the process: every wait ends
// with the service's lifetime.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/context.hpp"

namespace qv {

class App;
class Store;

struct StartupTimings {
  std::chrono::milliseconds first{1200};  // before Java detection and the pre-warm
  std::chrono::milliseconds second{20000};  // before the cache trims
};

inline constexpr int64_t kImageCacheBytes = 150ll << 20;
inline constexpr std::chrono::hours kImageCacheAge{24 * 60};
inline constexpr int64_t kMapCacheBytes = 400ll << 20;
inline constexpr std::chrono::hours kMapCacheAge{24 * 90};

// The tail of service creation: the download source from the settings,
// source probing in the background, removal of entries older versions left
// in the data folder, and the start-up work in the background.
void runStartupSteps(App& app, StartupTimings timings = {});

// The start-up work: Java detection (cached search) and the pre-warm of the
// selected instance after the first delay, the trims of the image and map
// tile caches after the second. Returns early when the context ends.
void startupWork(const Context& ctx, const Store& store, const std::string& dataDir,
                 StartupTimings timings = {});

}  // namespace qv
