#include "gamedata/manifest_fetch.hpp"

#include <mutex>

#include "core/endpoints.hpp"
#include "core/json_text.hpp"
#include "downloads/sources.hpp"

namespace qv {

namespace {

constexpr std::chrono::seconds kManifestMaxAge{600};

Result<Manifest> fetchManifest(const Context& ctx) {
  std::string url = dl::url(dl::Endpoint::PistonMeta, "/mc/game/version_manifest_v2.json");
  // The body is decoded here rather than through GetJSON so that key order and
  // the launcher's own decoding rules apply; the fetch itself is the same.
  std::string body = QV_TRY(dl::GetBytes(ctx, url));
  json doc = parseJSON(body);
  if (doc.is_discarded()) return fail("版本列表不是有效的 JSON");
  return manifestFromJSON(doc);
}

}  // namespace

ManifestCache::ManifestCache(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

Result<std::shared_ptr<const Manifest>> ManifestCache::get(const Context& ctx) {
  // Held across the fetch on purpose: callers queue behind one download.
  std::lock_guard lock(mu_);
  if (manifest_ && clock_() - fetched_ < kManifestMaxAge) return manifest_;
  auto fresh = fetchManifest(ctx);
  if (!fresh) return fail(Error::wrap("获取版本列表失败：", std::move(fresh).error()));
  manifest_ = std::make_shared<const Manifest>(std::move(*fresh));
  fetched_ = clock_();
  return manifest_;
}

Result<std::shared_ptr<const Manifest>> GetManifest(const Context& ctx) {
  if (ManifestCache* own = ctx.find<ManifestCache>()) return own->get(ctx);
  ManifestCache once;  // without an owner's copy the list is fetched afresh
  return once.get(ctx);
}

}  // namespace qv
