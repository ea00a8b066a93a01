#pragma once
// The caches the service owns and hands down with its contexts, so what one
// service (or test) has cached never leaks into another.

#include <memory>
#include <string>

#include "content/mod_cache.hpp"
#include "content/mod_metadata_cache.hpp"
#include "core/path.hpp"
#include "gamedata/instances.hpp"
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
  ContentCounts contentCounts;
  // Shared with the exit watchers of games, which may outlive the service.
  std::shared_ptr<InstanceSummaries> instances = std::make_shared<InstanceSummaries>();
  std::shared_ptr<content::ModMetadataCache> modMetadata =
      std::make_shared<content::ModMetadataCache>();

  // A child of `ctx` that hands every cache down.
  Context handDown(const Context& ctx) {
    return ctx.with(manifest)
        .with(identify)
        .with(java)
        .with(assetIndexes)
        .with(contentCounts)
        .with(*instances)
        .with(*modMetadata);
  }
};

}  // namespace qv
