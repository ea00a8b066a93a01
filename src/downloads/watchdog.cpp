/*
 * Ends transfers that stall or crawl. The transfer's thread records byte counts and arrival times
 * in a shared State, while the ticker's tick compares them with the limits and, once one is
 * passed, stores a reason and calls the cancel function. The ticker holds only weak pointers, so
 * it never keeps a finished watchdog's state alive between ticks. Watchdogs read time through a
 * reference to the ticker's clock, so the ticker must outlive them.
 */
#include "downloads/watchdog.hpp"

#include <atomic>
#include <vector>

#include "downloads/sources.hpp"

namespace qv::dl {

struct Watchdog::State {
  std::function<void()> cancel;
  SlowRule slow = SlowRule::Off;
  std::function<bool()> behind;
  int64_t start = 0;  // the clock's nanoseconds when the transfer began
  std::atomic<int64_t> got{0};
  std::atomic<int64_t> last{0};  // the clock's nanoseconds of the latest data
  std::atomic<bool> stopped{false};
  mutable std::mutex mu;
  std::optional<Error> reason;
};

Watchdog::Watchdog(WatchdogTicker& ticker, std::function<void()> cancel, SlowRule slow,
                   std::function<bool()> behind)
    : state_(std::make_shared<State>()), now_(ticker.now()) {
  state_->cancel = std::move(cancel);
  state_->slow = slow;
  state_->behind = std::move(behind);
  state_->start = now_();
  // Starting from the creation time makes the stall limit cover the wait for the first byte too.
  state_->last = state_->start;
  ticker.add(state_);
}

Watchdog::~Watchdog() { done(); }

void Watchdog::add(int64_t bytes) {
  state_->got.fetch_add(bytes);
  state_->last.store(now_());
}

// Only sets a flag: the next tick drops the entry, and a reason already stored stays readable.
void Watchdog::done() { state_->stopped = true; }

std::optional<Error> Watchdog::reason() const {
  std::lock_guard lock(state_->mu);
  return state_->reason;
}

WatchdogTicker::WatchdogTicker(NowNanos now, Thread thread)
    : now_(now ? std::move(now) : NowNanos(steadyNanos)) {
  if (thread == Thread::Own) thread_ = std::thread([this] { run(); });
}

WatchdogTicker::~WatchdogTicker() {
  {
    std::lock_guard lock(pokeMu_);
    stopping_ = true;
  }
  pokeCv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void WatchdogTicker::add(const std::shared_ptr<Watchdog::State>& s) {
  std::lock_guard lock(mu_);
  live_.push_back(s);
}

void WatchdogTicker::poke() {
  {
    std::lock_guard lock(pokeMu_);
    poked_ = true;
  }
  pokeCv_.notify_one();
}

void WatchdogTicker::run() {
  for (;;) {
    {
      std::unique_lock lock(pokeMu_);
      // A poke during a tick leaves poked_ set, so this wait returns at once instead of losing it.
      pokeCv_.wait_for(lock, kWatchdogTick, [&] { return poked_ || stopping_; });
      if (stopping_) return;
      poked_ = false;
    }
    tick();
  }
}

void WatchdogTicker::tick() {
  std::vector<std::shared_ptr<Watchdog::State>> fire;
  {
    std::lock_guard lock(mu_);
    int64_t now = now_();
    for (auto it = live_.begin(); it != live_.end();) {
      auto s = it->lock();
      if (!s || s->stopped.load()) {
        it = live_.erase(it);
        continue;
      }
      std::optional<Error> why;
      if (now - s->last.load() > std::chrono::nanoseconds(kStallLimit).count()) {
        why = errStalled();
      } else if (s->slow == SlowRule::On && s->behind && s->behind()) {
        why = errSlow();
      } else if (s->slow == SlowRule::On) {
        // With 140000 bytes after 7 s the average is 20000 bytes per second, below 24576, so the
        // transfer is slow.
        int64_t elapsed = now - s->start;
        if (elapsed > std::chrono::nanoseconds(kSlowAfter).count() &&
            s->got.load() * 1000000000 / elapsed < kSlowSpeed) {
          why = errSlow();
        }
      }
      if (why) {
        {
          std::lock_guard rl(s->mu);
          s->reason = std::move(why);
        }
        s->stopped = true;
        fire.push_back(s);
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs after mu_ is released, so a slow cancel function does not hold up add(); the reason is
  // already stored by then.
  for (auto& s : fire) s->cancel();
}

}  // namespace qv::dl
