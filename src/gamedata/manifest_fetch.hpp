#pragma once
// The shared copy of Mojang's version manifest, fetched at most once per ten
// minutes while fetches succeed.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/manifest.hpp"

namespace qv {

// The cached manifest when it is younger than ten minutes, else a fresh one
// through the download sources. Concurrent callers wait for one fetch. A
// failed fetch keeps the old copy for later but does not return it
// ("获取版本列表失败：..."). The manifest is shared: never change it.
class ManifestCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `clock` ages the copy (the steady clock when not given).
  explicit ManifestCache(Clock clock = {});
  Result<std::shared_ptr<const Manifest>> get(const Context& ctx);

 private:
  std::mutex mu_;
  std::shared_ptr<const Manifest> manifest_;
  std::chrono::steady_clock::time_point fetched_;
  Clock clock_;
};

// The manifest through the cache handed down with the context, else fetched
// afresh for this call.
Result<std::shared_ptr<const Manifest>> GetManifest(const Context& ctx);

}  // namespace qv
