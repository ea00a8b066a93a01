#pragma once
// Host health and speed, learned from every transfer: failures since the last
// success (a host is sick after 6, for 2 minutes) and a smoothed speed.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "downloads/net_clock.hpp"

namespace qv::dl {

class HostStats {
 public:
  // `now` gives nanoseconds on a steady clock; tests pass their own.
  explicit HostStats(NowNanos now = {});
  ~HostStats();
  HostStats(const HostStats&) = delete;
  HostStats& operator=(const HostStats&) = delete;

  void markOK(std::string_view url);
  void markFail(std::string_view url);
  // Ignored below 128 KiB or for a non-positive time; later samples are
  // smoothed as (sample + 2 × old) / 3.
  void markSpeed(std::string_view url, int64_t bytes, std::chrono::nanoseconds elapsed);
  int64_t speed(std::string_view url) const;
  // At least 6 failures since the last success, the last under 120 s ago.
  bool sick(std::string_view url) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace qv::dl
