#pragma once
// The caches the service owns and hands down with its contexts, so what one
// service (or test) has cached never leaks into another.

#include <string>

#include "content/mod_cache.hpp"
#include "core/path.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "install/asset_index.hpp"
#include "java/discovery.hpp"

namespace qv {

struct Caches {
  // Identifications persist in the data folder's cache folder.
  explicit Caches(const std::string& dataDir) : identify(path::join(dataDir, "cache")) {}

  ManifestCache manifest;
  content::IdentifyCache identify;
  JavaCache java;
  AssetIndexCache assetIndexes;

  // A child of `ctx` that hands every cache down.
  Context handDown(const Context& ctx) {
    return ctx.with(manifest).with(identify).with(java).with(assetIndexes);
  }
};

}  // namespace qv
