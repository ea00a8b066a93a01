#pragma once
// The queue of one event-stream subscriber: encoded events waiting to be
// written to its connection. Publishers either offer without waiting or wait
// a bounded time for room.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

using EventText = std::shared_ptr<const std::string>;

class EventQueue {
 public:
  explicit EventQueue(size_t capacity = 512) : capacity_(capacity) {}

  // False when the queue is full (the event is missed) or closed.
  bool offer(EventText ev);
  // Waits up to `timeout` for room; false when the time ran out.
  bool offerWait(EventText ev, std::chrono::milliseconds timeout);
  // Waits up to `timeout` for events and takes all that are queued (may be none).
  std::deque<EventText> takeAll(std::chrono::milliseconds timeout);
  // Wakes the reader for good; later offers fail.
  void close();
  // Called (outside the queue's lock) after every event that arrives and on
  // close, for a reader that does not wait in takeAll; nullptr clears it.
  void setOnReady(std::function<void()> ready);
  bool closed() const;

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<EventText> items_;
  bool closed_ = false;
  std::function<void()> onReady_;
};

}  // namespace qv
