/*
 * Runs queued jobs on threads that share one queue under one mutex: submit wakes a single thread
 * per job, and stop raises a flag, wakes them all and joins them.
 */
#include "service/worker_pool.hpp"

#include <system_error>

namespace qv {

Status WorkerPool::start(int threads) {
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  } catch (const std::system_error& e) {
    stop();
    return fail(std::string("无法创建线程：") + e.what());
  }
  return {};
}

bool WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || threads_.empty()) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // An empty queue gets past the wait only when stopping, so jobs already queued still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run with the mutex free, so a long job blocks neither submit nor the other threads.
    job();
  }
}

}  // namespace qv
