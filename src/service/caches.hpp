#pragma once
// The caches the service owns and hands down with its contexts, so what one
// service (or test) has cached never leaks into another.

#include "gamedata/manifest_fetch.hpp"

namespace qv {

struct Caches {
  ManifestCache manifest;

  // A child of `ctx` that hands every cache down.
  Context handDown(const Context& ctx) { return ctx.with(manifest); }
};

}  // namespace qv
