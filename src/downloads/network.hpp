#pragma once
// What the launcher learns about the network while it runs: the source
// choice and its probe, host health and speed, which sources crawl in races,
// and the watchdogs' ticker. The service owns one and hands it down with its
// contexts; a test makes its own, with a clock of its own, so nothing
// learned leaks from one test into the next.

#include "core/context.hpp"
#include "downloads/alarm_clock.hpp"
#include "downloads/host_stats.hpp"
#include "downloads/net_clock.hpp"
#include "downloads/race_book.hpp"
#include "downloads/source_choice.hpp"
#include "downloads/task_threads.hpp"
#include "downloads/watchdog.hpp"

namespace qv::dl {

class Network {
 public:
  // `now` reads the clock (steady nanoseconds when not given). With
  // Thread::None the owner ticks the watchdogs and the alarms itself after
  // moving its clock.
  explicit Network(NowNanos now = {}, WatchdogTicker::Thread ticks = WatchdogTicker::Thread::Own);
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  SourceChoice& sources() { return sources_; }
  HostStats& hosts() { return hosts_; }
  RaceBook& races() { return races_; }
  WatchdogTicker& watchdogs() { return watchdogs_; }
  // The hedge delays, crawl looks and pauses between passes.
  AlarmClock& alarms() { return alarms_; }
  // Waits for `d` on the network's clock; false when the context ended first.
  bool pause(const Context& ctx, std::chrono::nanoseconds d);
  // The pooled threads that run the second sources of races.
  TaskThreads& tasks() { return tasks_; }
  int64_t now() const { return now_(); }

 private:
  NowNanos now_;
  WatchdogTicker watchdogs_;
  HostStats hosts_;
  RaceBook races_;
  // After the book: a check may still be reading it until the alarms end.
  AlarmClock alarms_;
  SourceChoice sources_;  // its probe thread ends before the state it reads
  // Last: its threads end first. Every task has ended by then, as a race
  // waits for its second source before it returns.
  TaskThreads tasks_;
};

// The network handed down with the context, else the process's own (for
// callers outside the service: tools and benchmarks).
Network& network(const Context& ctx);
Network& processNetwork();

}  // namespace qv::dl
