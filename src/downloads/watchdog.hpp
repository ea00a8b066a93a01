#pragma once
// Aborts one HTTP transfer through its cancel function when no data came for
// 8 s, or (slow rule) when the average after 6 s is below 24 KiB/s. The
// watchdogs of one network share one ticker, so a batch of thousands of
// transfers costs no thread per transfer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"
#include "downloads/net_clock.hpp"

namespace qv::dl {

enum class SlowRule { Off, On };

inline constexpr auto kStallLimit = std::chrono::seconds(8);
inline constexpr auto kSlowAfter = std::chrono::seconds(6);
inline constexpr int64_t kSlowSpeed = 24576;  // bytes per second
inline constexpr auto kWatchdogTick = std::chrono::milliseconds(250);

class WatchdogTicker;

class Watchdog {
 public:
  // With the slow rule on, `behind` (if given) may also end the transfer as
  // too slow as soon as it returns true.
  Watchdog(WatchdogTicker& ticker, std::function<void()> cancel, SlowRule slow,
           std::function<bool()> behind = {});
  ~Watchdog();  // done()
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void add(int64_t bytes);
  void done();
  // errStalled or errSlow once the watchdog has fired.
  std::optional<Error> reason() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  const NowNanos& now_;
};

class WatchdogTicker {
 public:
  // Thread::None leaves the ticks to the owner (tests with a clock of their own).
  enum class Thread { Own, None };
  explicit WatchdogTicker(NowNanos now, Thread thread = Thread::Own);
  ~WatchdogTicker();
  WatchdogTicker(const WatchdogTicker&) = delete;
  WatchdogTicker& operator=(const WatchdogTicker&) = delete;

  void add(const std::shared_ptr<Watchdog::State>& s);
  // Ticks at once rather than at the next quarter second: a source was just
  // put behind, and its transfers that give up then should not wait.
  void poke();
  // One look at every live watchdog; the ones due fire.
  void tick();
  const NowNanos& now() const { return now_; }

 private:
  void run();

  NowNanos now_;
  std::mutex mu_;
  std::list<std::weak_ptr<Watchdog::State>> live_;
  std::mutex pokeMu_;
  std::condition_variable pokeCv_;
  bool poked_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qv::dl
