#include "downloads/alarm_clock.hpp"

#include <thread>

namespace qv::dl {

namespace {

// Alarms run on a 25 ms grid: the thread then wakes at most forty times a
// second however many races start and end, and an alarm that was cancelled
// costs at most one wake of its slot.
constexpr auto kGrain = std::chrono::milliseconds(25);

AlarmClock::Clock::time_point slotOf(AlarmClock::Clock::time_point t) {
  auto since = t.time_since_epoch();
  auto slots = (since + kGrain - AlarmClock::Clock::duration(1)) / kGrain;
  return AlarmClock::Clock::time_point(
      std::chrono::duration_cast<AlarmClock::Clock::duration>(slots * kGrain));
}

}  // namespace

AlarmClock& AlarmClock::instance() {
  static AlarmClock* c = new AlarmClock();  // lives for the process, as its thread does
  return *c;
}

uint64_t AlarmClock::set(Clock::time_point at, Check check) {
  std::lock_guard lock(mu_);
  uint64_t id = nextId_++;
  due_.emplace(std::pair{at, id}, std::move(check));
  when_.emplace(id, at);
  if (!started_) {
    started_ = true;
    std::thread([this] { run(); }).detach();
  }
  // The thread sleeps until its earliest slot; wake it only for an earlier one.
  if (!sleepUntil_ || slotOf(at) < *sleepUntil_) cv_.notify_one();
  return id;
}

void AlarmClock::cancel(uint64_t id) {
  std::lock_guard lock(mu_);
  if (running_ == id) runningCancelled_ = true;
  if (auto it = when_.find(id); it != when_.end()) {
    due_.erase(std::pair{it->second, id});
    when_.erase(it);
  }
}

void AlarmClock::wakeAll() {
  std::lock_guard lock(mu_);
  if (due_.empty()) return;
  auto now = Clock::now();
  decltype(due_) woken;
  for (auto& [key, check] : due_) {
    woken.emplace(std::pair{now, key.second}, std::move(check));
    when_[key.second] = now;
  }
  due_ = std::move(woken);
  cv_.notify_one();
}

void AlarmClock::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (due_.empty()) {
      sleepUntil_ = Clock::time_point::max();
      cv_.wait(lock);
      sleepUntil_.reset();
      continue;
    }
    auto first = due_.begin();
    auto now = Clock::now();
    if (now < first->first.first) {
      sleepUntil_ = std::max(slotOf(first->first.first), slotOf(now));
      cv_.wait_until(lock, *sleepUntil_);
      sleepUntil_.reset();
      if (due_.empty() || Clock::now() < due_.begin()->first.first) continue;
      first = due_.begin();
    }
    uint64_t id = first->first.second;
    Check check = std::move(first->second);
    due_.erase(first);
    when_.erase(id);
    running_ = id;
    runningCancelled_ = false;
    lock.unlock();
    auto again = check();
    if (!again) check = nullptr;  // its captures go outside the lock
    lock.lock();
    if (again && !runningCancelled_) {
      due_.emplace(std::pair{*again, id}, std::move(check));
      when_.emplace(id, *again);
    }
    running_ = 0;
  }
}

}  // namespace qv::dl
