#pragma once
// What the launcher learns about the network while it runs: the source
// choice and its probe, host health and speed, which sources crawl in races,
// and the watchdogs' ticker. The service owns one and hands it down with its
// contexts; a test makes its own, with a clock of its own, so nothing
// learned leaks from one test into the next.

#include "core/context.hpp"
#include "downloads/host_stats.hpp"
#include "downloads/net_clock.hpp"
#include "downloads/race_book.hpp"
#include "downloads/source_choice.hpp"
#include "downloads/watchdog.hpp"

namespace qv::dl {

class Network {
 public:
  // `now` reads the clock (steady nanoseconds when not given).
  explicit Network(NowNanos now = {}, WatchdogTicker::Thread ticks = WatchdogTicker::Thread::Own);
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  SourceChoice& sources() { return sources_; }
  HostStats& hosts() { return hosts_; }
  RaceBook& races() { return races_; }
  WatchdogTicker& watchdogs() { return watchdogs_; }
  int64_t now() const { return now_(); }

 private:
  NowNanos now_;
  WatchdogTicker watchdogs_;
  HostStats hosts_;
  RaceBook races_;
  SourceChoice sources_;  // last: its probe thread ends first
};

// The network handed down with the context, else the process's own (for
// callers outside the service: tools and benchmarks).
Network& network(const Context& ctx);
Network& processNetwork();

}  // namespace qv::dl
