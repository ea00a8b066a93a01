#include "downloads/network.hpp"

#include <condition_variable>
#include <mutex>

namespace qv::dl {

Network::Network(NowNanos now, WatchdogTicker::Thread ticks)
    : now_(now ? std::move(now) : NowNanos(steadyNanos)),
      watchdogs_(now_, ticks),
      hosts_(now_),
      // Races and ranged parts look at the book on their own ticks; a source
      // just put behind has every transfer on it waiting, so they look now.
      races_(now_,
             [this] {
               alarms_.wakeAll();
               watchdogs_.poke();
             }),
      alarms_(now_, ticks == WatchdogTicker::Thread::Own ? AlarmClock::Thread::Own
                                                         : AlarmClock::Thread::None) {}

bool Network::pause(const Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return !ctx.done();
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool rang = false;
  };
  auto w = std::make_shared<Waiter>();
  auto ring = [w] {
    std::lock_guard lock(w->mu);
    w->rang = true;
    w->cv.notify_all();
  };
  uint64_t alarm = alarms_.set(now_() + d.count(), [ring]() -> std::optional<int64_t> {
    ring();
    return std::nullopt;
  });
  {
    OnDone ended(ctx, ring);
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->rang; });
  }
  alarms_.cancel(alarm);
  return !ctx.done();
}

Network& processNetwork() {
  static Network* net = new Network();  // lives for the process: detached work may still use it
  return *net;
}

Network& network(const Context& ctx) {
  Network* net = ctx.find<Network>();
  return net ? *net : processNetwork();
}

}  // namespace qv::dl
