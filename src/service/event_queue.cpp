/*
 * Passes events from publishers to a reader through a bounded deque under one mutex. A successful
 * offer appends, then signals the reader by condition variable and callback; takeAll empties the
 * deque and wakes publishers waiting for room. Closing refuses new events but leaves queued ones
 * to be taken.
 */
#include "service/event_queue.hpp"

namespace qv {

bool EventQueue::offer(EventText ev) {
  std::function<void()> ready;
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(ev));
    // Copied under the lock but called after its release, so the callback can use this queue
    // without deadlocking.
    ready = onReady_;
  }
  notEmpty_.notify_one();
  if (ready) ready();
  return true;
}

bool EventQueue::offerWait(EventText ev, std::chrono::milliseconds timeout) {
  std::function<void()> ready;
  {
    std::unique_lock lock(mu_);
    if (!notFull_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; }))
      return false;
    if (closed_) return false;
    items_.push_back(std::move(ev));
    ready = onReady_;
  }
  notEmpty_.notify_one();
  if (ready) ready();
  return true;
}

std::deque<EventText> EventQueue::takeAll(std::chrono::milliseconds timeout) {
  std::deque<EventText> out;
  {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    out.swap(items_);
  }
  // One take can free many places, so every waiting publisher is woken.
  notFull_.notify_all();
  return out;
}

void EventQueue::close() {
  std::function<void()> ready;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    ready = onReady_;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  if (ready) ready();
}

void EventQueue::setOnReady(std::function<void()> ready) {
  std::lock_guard lock(mu_);
  onReady_ = std::move(ready);
}

bool EventQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace qv
