#pragma once
// The event hub: the event-stream subscribers, the two ways of publishing to
// them, and the batching of game log lines into "logs" events.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/event_queue.hpp"

namespace qv {

class EventHub {
 public:
  using json = nlohmann::ordered_json;

  EventHub();  // starts the scheduled log flush
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Never blocks; a subscriber whose queue is full misses the event. For
  // frequent news the page can do without (progress, stages).
  void emit(std::string_view type, const json& data);
  // Waits up to 2 s per subscriber for room in its queue: for the events the
  // page must see (logs, started, ready, exit, account, a task's end).
  void emitWait(std::string_view type, const json& data);

  // Game log lines, delivered in order in batches of up to 400 lines and
  // 256 KiB as "logs" events, 80 ms after the first line of a batch or at a
  // direct flush. At most 8 MiB of lines wait; beyond that the oldest waiting
  // lines are dropped, and a note saying how many goes first in the next batch.
  void logLine(std::string line);
  // Sends every queued line now; returns once they are sent, so an event
  // published afterwards follows them.
  void flushLogs();

  std::shared_ptr<EventQueue> subscribe();
  void unsubscribe(const std::shared_ptr<EventQueue>& q);
  size_t subscriberCount() const;

  // Closes every queue, so no publisher waits any more, and stops the
  // scheduled flush. Later subscribers get a closed queue.
  void close();

 private:
  EventText encode(std::string_view type, const json& data) const;
  void flushLoop();

  mutable std::mutex subsMu_;
  std::set<std::shared_ptr<EventQueue>> subs_;
  bool closed_ = false;  // guarded by subsMu_

  std::mutex logMu_;      // guards logPend_ and logArmed_
  std::mutex logSendMu_;  // held by the one flush that is sending
  std::condition_variable logCv_;
  std::deque<std::string> logPend_;
  size_t logPendBytes_ = 0;
  size_t logDropped_ = 0;
  bool logArmed_ = false;
  std::atomic<bool> stopping_{false};
  std::thread logFlusher_;
};

}  // namespace qv
