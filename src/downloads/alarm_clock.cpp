#include "downloads/alarm_clock.hpp"

#include <chrono>
#include <limits>

namespace qv::dl {

namespace {

// Alarms run on a 25 ms grid: the thread then wakes at most forty times a
// second however many races start and end, and an alarm that was cancelled
// costs at most one wake of its slot.
constexpr int64_t kGrain = std::chrono::nanoseconds(std::chrono::milliseconds(25)).count();

int64_t slotOf(int64_t t) {
  if (t >= std::numeric_limits<int64_t>::max() - kGrain) return t;
  return (t + kGrain - 1) / kGrain * kGrain;
}

}  // namespace

AlarmClock::AlarmClock(NowNanos now, Thread thread)
    : now_(now ? std::move(now) : NowNanos(steadyNanos)), mode_(thread) {}

AlarmClock::~AlarmClock() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t AlarmClock::set(int64_t at, Check check) {
  std::lock_guard lock(mu_);
  uint64_t id = nextId_++;
  due_.emplace(std::pair{at, id}, std::move(check));
  when_.emplace(id, at);
  changed_.notify_all();
  if (mode_ == Thread::None) return id;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  // The thread sleeps until its earliest slot; wake it only for an earlier one.
  if (!sleepUntil_ || slotOf(at) < *sleepUntil_) cv_.notify_one();
  return id;
}

void AlarmClock::cancel(uint64_t id) {
  std::unique_lock lock(mu_);
  if (auto it = when_.find(id); it != when_.end()) {
    due_.erase(std::pair{it->second, id});
    when_.erase(it);
  }
  if (running_ != id) return;
  runningCancelled_ = true;
  // A check that cancels itself does not wait for itself.
  if (runner_ == std::this_thread::get_id()) return;
  changed_.wait(lock, [&] { return running_ != id; });
}

void AlarmClock::wakeAll() {
  std::lock_guard lock(mu_);
  if (due_.empty()) return;
  const int64_t now = now_();
  decltype(due_) woken;
  for (auto& [key, check] : due_) {
    woken.emplace(std::pair{now, key.second}, std::move(check));
    when_[key.second] = now;
  }
  due_ = std::move(woken);
  cv_.notify_one();
}

bool AlarmClock::runDue(std::unique_lock<std::mutex>& lock, int64_t now) {
  if (due_.empty() || due_.begin()->first.first > now) return false;
  auto first = due_.begin();
  uint64_t id = first->first.second;
  Check check = std::move(first->second);
  due_.erase(first);
  when_.erase(id);
  running_ = id;
  runner_ = std::this_thread::get_id();
  runningCancelled_ = false;
  lock.unlock();
  auto again = check();
  if (!again) check = nullptr;  // its captures go outside the lock
  lock.lock();
  Check ended;
  if (again && !runningCancelled_) {
    due_.emplace(std::pair{*again, id}, std::move(check));
    when_.emplace(id, *again);
  } else {
    ended = std::move(check);
  }
  running_ = 0;
  runner_ = {};
  changed_.notify_all();
  if (ended) {
    lock.unlock();
    ended = nullptr;
    lock.lock();
  }
  return true;
}

void AlarmClock::tick() {
  std::unique_lock lock(mu_);
  while (runDue(lock, now_())) {
  }
}

size_t AlarmClock::pending() {
  std::lock_guard lock(mu_);
  return due_.size();
}

void AlarmClock::awaitSet(uint64_t count) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return nextId_ > count; });
}

void AlarmClock::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      sleepUntil_ = std::numeric_limits<int64_t>::max();
      cv_.wait(lock);
      sleepUntil_.reset();
      continue;
    }
    const int64_t at = due_.begin()->first.first;
    const int64_t now = now_();
    if (now < at) {
      sleepUntil_ = std::max(slotOf(at), slotOf(now));
      cv_.wait_for(lock, std::chrono::nanoseconds(*sleepUntil_ - now));
      sleepUntil_.reset();
      continue;
    }
    runDue(lock, now);
  }
}

}  // namespace qv::dl
