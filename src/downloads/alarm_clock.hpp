#pragma once
// One thread that runs short checks at chosen times for one network object.
// A hedged fetch runs its first source on the caller's thread; what watches
// that transfer (the hedge delay, the crawl looks) and the pauses between
// passes are alarms here, so a race costs no thread of its own unless its
// second source really starts. Times are the network clock's nanoseconds, so
// a test that moves the clock by hand runs the alarms itself, at exact times.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "downloads/net_clock.hpp"

namespace qv::dl {

class AlarmClock {
 public:
  // Runs on the alarm thread; returns when to run again, or nothing to end.
  // It must be short: every alarm of the network waits for it.
  using Check = std::function<std::optional<int64_t>()>;
  // Thread::None leaves the runs to the owner, who calls tick() after moving
  // its clock.
  enum class Thread { Own, None };

  AlarmClock(NowNanos now, Thread thread);
  ~AlarmClock();
  AlarmClock(const AlarmClock&) = delete;
  AlarmClock& operator=(const AlarmClock&) = delete;

  // Runs `check` at `at` or up to 25 ms later (and again when it asks). The
  // id ends it early.
  uint64_t set(int64_t at, Check check);
  // The check will not start again; one running at this moment on another
  // thread finishes before this returns.
  void cancel(uint64_t id);
  // Runs every waiting check as soon as it can, whatever its time.
  void wakeAll();

  // For owners that run the alarms themselves: runs, on the caller's thread,
  // every check due by the clock's present time, until none is due.
  void tick();
  // The checks waiting to run.
  size_t pending();
  // Blocks until `count` alarms have been set since the clock was made.
  void awaitSet(uint64_t count);

 private:
  void run();
  // Runs the first due check with the lock held around it; false when none is due.
  bool runDue(std::unique_lock<std::mutex>& lock, int64_t now);

  NowNanos now_;
  const Thread mode_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable changed_;  // a check ended, or an alarm was set
  std::map<std::pair<int64_t, uint64_t>, Check> due_;
  std::unordered_map<uint64_t, int64_t> when_;  // ids waiting in due_
  uint64_t nextId_ = 1;
  uint64_t running_ = 0;  // id of the check running now, 0 when none
  std::thread::id runner_;
  bool runningCancelled_ = false;
  bool stopping_ = false;
  // The clock time the thread sleeps until; unset while it is awake.
  std::optional<int64_t> sleepUntil_;
  std::thread thread_;
};

}  // namespace qv::dl
