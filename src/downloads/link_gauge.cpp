#include "downloads/link_gauge.hpp"

#include <algorithm>

#include "downloads/transfer_internal.hpp"

namespace qv::dl {

namespace {
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             LinkGauge::Clock::now().time_since_epoch())
      .count();
}
}  // namespace

void LinkGauge::answered(std::chrono::nanoseconds wait) {
  int64_t w = wait.count();
  int64_t none = 0;
  firstAnswer_.compare_exchange_strong(none, nowNanos());
  // A moving average over roughly the last 16 answers; a lost race between
  // two answers only drops one of them.
  int64_t old = waitNanos_.load();
  waitNanos_.store(answers_.fetch_add(1) == 0 ? w : old + (w - old) / 16);
}

int LinkGauge::partsFor(int64_t size, int most) const {
  if (size <= kRangedThreshold) return 1;
  if (answers_.load() < kMinAnswers) return most;
  int64_t since = nowNanos() - firstAnswer_.load();
  if (since <= 0) return most;
  double rate = static_cast<double>(bytes_.load()) * 1e9 / static_cast<double>(since);
  double product = rate * static_cast<double>(waitNanos_.load()) / 1e9;
  if (product < 1) return most;
  return static_cast<int>(std::clamp<double>(static_cast<double>(size) / product, 1, most));
}

}  // namespace qv::dl
