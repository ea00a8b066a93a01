/*
 * Hands shared event texts from publishers to one subscriber's reader under a single mutex. One
 * condition variable tells the reader about events, the other tells waiting publishers about room,
 * and close() wakes both sides.
 */
#include "service/event_queue.hpp"

namespace qv {

bool EventQueue::offer(EventText ev) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(ev));
  }
  notEmpty_.notify_one();
  return true;
}

bool EventQueue::offerWait(EventText ev, std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mu_);
    if (!notFull_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; }))
      return false;
    // Closing ends the wait as well, and a closed queue takes nothing more even if it has room.
    if (closed_) return false;
    items_.push_back(std::move(ev));
  }
  notEmpty_.notify_one();
  return true;
}

std::deque<EventText> EventQueue::takeAll(std::chrono::milliseconds timeout) {
  std::deque<EventText> out;
  {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    // The swap empties the whole queue at once, also after close(), so events queued before the
    // close still reach the reader.
    out.swap(items_);
  }
  notFull_.notify_all();
  return out;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
}

bool EventQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace qv
