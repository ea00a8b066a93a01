#include "downloads/task_threads.hpp"

namespace qv::dl {

TaskThreads::~TaskThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    ending_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : threads) t.join();
}

void TaskThreads::run(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  // Every queued task needs a waiting thread of its own to pick it up.
  if (waiting_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  threads_.emplace_back([this] { serve(); });
}

void TaskThreads::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (queue_.empty()) {
      if (ending_) return;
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
