#pragma once
// The time the network state reads: steady nanoseconds, so learned health,
// race records and watchdogs can be driven by a clock a test moves by hand.

#include <chrono>
#include <cstdint>
#include <functional>

namespace qv::dl {

using NowNanos = std::function<int64_t()>;

inline int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv::dl
