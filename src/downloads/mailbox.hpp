#pragma once
// A queue between the tasks of one race (hedged requests and transfers) and
// the code that waits on them: results never block their sender, and the
// waiter wakes for a result, its context's end, a deadline or a ring (an
// alarm of the network's clock).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/context.hpp"

namespace qv::dl {

enum class Wake { Result, Cancelled, Timer };

template <typename T>
class Mailbox {
 public:
  void push(T value) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(value));
    cv_.notify_all();
  }

  // Wakes the waiter once with Wake::Timer.
  void ring() {
    std::lock_guard lock(mu_);
    rung_ = true;
    cv_.notify_all();
  }

  // Waits for a result, the context's end, a ring, or the deadline (if given).
  Wake wait(const Context& ctx, std::optional<Context::Clock::time_point> deadline,
            std::optional<T>& out) {
    OnDone wake(ctx, [this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    for (;;) {
      if (ctx.done()) return Wake::Cancelled;
      if (!items_.empty()) {
        out.emplace(std::move(items_.front()));
        items_.pop_front();
        return Wake::Result;
      }
      if (rung_) {
        rung_ = false;
        return Wake::Timer;
      }
      if (deadline) {
        if (Context::Clock::now() >= *deadline) return Wake::Timer;
        cv_.wait_until(lock, *deadline);
      } else {
        cv_.wait(lock);
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool rung_ = false;
};

}  // namespace qv::dl
