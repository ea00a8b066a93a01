/*
 * Starts two background tasks, the probe of the download sources and the delayed start-up work,
 * and deletes leftover entries on the calling thread in between. The delayed work checks its
 * context between steps, so a service that ends early skips the rest.
 */
#include "service/startup.hpp"

#include <filesystem>

#include "core/path.hpp"
#include "downloads/network.hpp"
#include "gamedata/config.hpp"
#include "install/asset_index.hpp"
#include "install/trim_cache.hpp"
#include "java/discovery.hpp"
#include "platform/fs_path.hpp"
#include "service/app.hpp"

namespace qv {

namespace {

// Entries of the data folder that older versions kept and nothing reads now.
constexpr const char* kLegacyEntries[] = {"site_login.json", "announcements.json", "site"};

}  // namespace

void runStartupSteps(App& app, StartupTimings timings) {
  const Context& life = app.lifetime();
  // The capture copies the Context although `life` is a reference.
  app.spawn([&app, life] { (void)app.network().sources().probe(life); });
  for (const char* name : kLegacyEntries) {
    // With an error code remove_all reports failure without throwing, so a locked entry can't stop
    // the start.
    std::error_code ec;
    std::filesystem::remove_all(fs::toPath(path::join(app.DataDir(), name)), ec);
  }
  app.spawn([&app, life, timings] { startupWork(life, app.store(), app.DataDir(), timings); });
}

void startupWork(const Context& ctx, const Store& store, const std::string& dataDir,
                 StartupTimings timings) {
  if (!ctx.sleepFor(timings.first)) return;
  // Read after the delay, so a selection changed meanwhile counts.
  Config cfg = store.Get();
  (void)DetectJava(ctx, cfg.GameDir, dataDir, JavaScan::Cached);
  if (ctx.done()) return;
  if (!cfg.Selected.empty()) Prewarm(ctx, cfg.GameDir, cfg.Selected);
  if (!ctx.sleepFor(timings.second)) return;
  TrimCache(path::join(dataDir, "cache/img"), kImageCacheBytes, kImageCacheAge);
  if (ctx.done()) return;
  TrimCache(path::join(dataDir, "cache/map"), kMapCacheBytes, kMapCacheAge);
}

}  // namespace qv
