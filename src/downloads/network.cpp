#include "downloads/network.hpp"

#include "downloads/alarm_clock.hpp"

namespace qv::dl {

Network::Network(NowNanos now, WatchdogTicker::Thread ticks)
    : now_(now ? std::move(now) : NowNanos(steadyNanos)),
      watchdogs_(now_, ticks),
      hosts_(now_),
      // Races and ranged parts look at the book on their own ticks; a source
      // just put behind has every transfer on it waiting, so they look now.
      races_(now_, [this] {
        AlarmClock::instance().wakeAll();
        watchdogs_.poke();
      }) {}

Network& processNetwork() {
  static Network* net = new Network();  // lives for the process: detached work may still use it
  return *net;
}

Network& network(const Context& ctx) {
  Network* net = ctx.find<Network>();
  return net ? *net : processNetwork();
}

}  // namespace qv::dl
