#include "downloads/task_threads.hpp"

#include <thread>

namespace qv::dl {

TaskThreads& TaskThreads::instance() {
  static TaskThreads* t = new TaskThreads();  // lives for the process, as its threads do
  return *t;
}

void TaskThreads::run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Every queued task needs a waiting thread of its own to pick it up.
  if (waiting_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  lock.unlock();
  std::thread([this] { serve(); }).detach();
}

void TaskThreads::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty()) {
      ++waiting_;
      cv_.wait(lock);
      --waiting_;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the thread waits again
    lock.lock();
  }
}

}  // namespace qv::dl
