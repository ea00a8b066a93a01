#pragma once
// The shared copy of Mojang's version manifest, fetched at most once per ten
// minutes while fetches succeed.

#include <chrono>
#include <functional>
#include <memory>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/manifest.hpp"

namespace qv {

// The cached manifest when it is younger than ten minutes, else a fresh one
// through the download sources. Concurrent callers wait for one fetch. A
// failed fetch keeps the old copy for later but does not return it
// ("获取版本列表失败：..."). The manifest is shared: never change it.
Result<std::shared_ptr<const Manifest>> GetManifest(const Context& ctx);

namespace testing {
// Replaces the clock the cache ages by (an empty function restores the real
// one) and forgets the cached manifest.
void resetManifestCache(std::function<std::chrono::steady_clock::time_point()> clock = {});
}  // namespace testing

}  // namespace qv
