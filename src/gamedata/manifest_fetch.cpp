#include "gamedata/manifest_fetch.hpp"

#include <mutex>

#include "core/json_text.hpp"
#include "downloads/endpoints.hpp"
#include "downloads/sources.hpp"

namespace qv {

namespace {

constexpr std::chrono::seconds kManifestMaxAge{600};

struct ManifestCache {
  std::mutex mu;
  std::shared_ptr<const Manifest> manifest;
  std::chrono::steady_clock::time_point fetched;
  std::function<std::chrono::steady_clock::time_point()> clock;

  std::chrono::steady_clock::time_point now() const {
    return clock ? clock() : std::chrono::steady_clock::now();
  }
};

ManifestCache& cache() {
  static ManifestCache c;
  return c;
}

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

Result<std::shared_ptr<const Manifest>> GetManifest(const Context& ctx) {
  ManifestCache& c = cache();
  // Held across the fetch on purpose: callers queue behind one download.
  std::lock_guard lock(c.mu);
  if (c.manifest && c.now() - c.fetched < kManifestMaxAge) return c.manifest;
  auto fresh = fetchManifest(ctx);
  if (!fresh) return fail(Error::wrap("获取版本列表失败：", std::move(fresh).error()));
  c.manifest = std::make_shared<const Manifest>(std::move(*fresh));
  c.fetched = c.now();
  return c.manifest;
}

namespace testing {
void resetManifestCache(std::function<std::chrono::steady_clock::time_point()> clock) {
  ManifestCache& c = cache();
  std::lock_guard lock(c.mu);
  c.manifest.reset();
  c.clock = std::move(clock);
}
}  // namespace testing

}  // namespace qv
