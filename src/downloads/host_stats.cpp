/*
 * Keeps transfer outcomes per host() key, so URLs with the same key share one record. The mark
 * methods create the record on first use; the two queries only look it up and take an absent one
 * as speed 0 and not sick. A shared mutex guards the map, while a record's atomics are used after
 * that lock is released.
 */
#include "downloads/host_stats.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "downloads/sources.hpp"

namespace qv::dl {

namespace {
constexpr int kSickFails = 6;
constexpr int64_t kSickWindowNs = 120'000'000'000;
constexpr int64_t kMinSpeedSample = 131072;
}  // namespace

// --- Host statistics -----------------------------------------------------------

namespace {
struct Stat {
  std::atomic<int32_t> fails{0};
  std::atomic<int64_t> lastFail{0};
  std::atomic<int64_t> speed{0};
};
}  // namespace

struct HostStats::Impl {
  NowNanos now;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::unique_ptr<Stat>> hosts;

  Stat& get(std::string_view url) {
    std::string key = host(url);
    {
      std::shared_lock lock(mu);
      if (auto it = hosts.find(key); it != hosts.end()) return *it->second;
    }
    std::unique_lock lock(mu);
    // Another thread may have added the key between the two locks, so the slot is filled only if
    // still empty. The pointer keeps the returned record in place when the map rehashes.
    auto& slot = hosts[key];
    if (!slot) slot = std::make_unique<Stat>();
    return *slot;
  }
  const Stat* find(std::string_view url) const {
    std::string key = host(url);
    std::shared_lock lock(mu);
    auto it = hosts.find(key);
    return it == hosts.end() ? nullptr : it->second.get();
  }
};

HostStats::HostStats(NowNanos now) : impl_(new Impl) {
  impl_->now = now ? std::move(now) : NowNanos(steadyNanos);
}

HostStats::~HostStats() { delete impl_; }

void HostStats::markOK(std::string_view url) { impl_->get(url).fails.store(0); }

void HostStats::markFail(std::string_view url) {
  Stat& s = impl_->get(url);
  s.fails.fetch_add(1);
  s.lastFail.store(impl_->now());
}

void HostStats::markSpeed(std::string_view url, int64_t bytes, std::chrono::nanoseconds elapsed) {
  if (bytes < kMinSpeedSample || elapsed.count() <= 0) return;
  auto sample = static_cast<int64_t>(static_cast<double>(bytes) /
                                     std::chrono::duration<double>(elapsed).count());
  Stat& s = impl_->get(url);
  int64_t old = s.speed.load();
  // An old speed of 900 and a sample of 300 give (300 + 1800) / 3 = 700.
  s.speed.store(old <= 0 ? sample : (sample + 2 * old) / 3);
}

int64_t HostStats::speed(std::string_view url) const {
  const Stat* s = impl_->find(url);
  return s ? s->speed.load() : 0;
}

bool HostStats::sick(std::string_view url) const {
  const Stat* s = impl_->find(url);
  if (!s || s->fails.load() < kSickFails) return false;
  // The count outlasts the window: without a success in between, one more failure makes the host
  // sick again.
  return impl_->now() - s->lastFail.load() < kSickWindowNs;
}

}  // namespace qv::dl
