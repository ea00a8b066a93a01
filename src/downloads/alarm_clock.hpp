#pragma once
// One thread that runs short checks at chosen times for the whole process.
// A hedged fetch runs its first source on the caller's thread; what watches
// that transfer (the hedge delay, the crawl looks) is an alarm here, so a
// race costs no thread of its own unless its second source really starts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qv::dl {

class AlarmClock {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs on the alarm thread; returns when to run again, or nothing to end.
  // It must be short: every alarm of the process waits for it.
  using Check = std::function<std::optional<Clock::time_point>()>;

  static AlarmClock& instance();
  // Runs `check` at `at` or up to 25 ms later (and again when it asks). The
  // id ends it early.
  uint64_t set(Clock::time_point at, Check check);
  // The check will not start again; one running at this moment may finish.
  void cancel(uint64_t id);
  // Runs every waiting check as soon as it can, whatever its time.
  void wakeAll();

 private:
  AlarmClock() = default;
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, uint64_t>, Check> due_;
  std::unordered_map<uint64_t, Clock::time_point> when_;  // ids waiting in due_
  uint64_t nextId_ = 1;
  uint64_t running_ = 0;  // id of the check running now, 0 when none
  bool runningCancelled_ = false;
  bool started_ = false;
  // The time the thread sleeps until; unset while it is awake.
  std::optional<Clock::time_point> sleepUntil_;
};

}  // namespace qv::dl
