#pragma once
// Threads that run one short task after another for the life of their owner
// (the network object). A hedged fetch runs its second source's transfer on
// one of them while the first runs on the caller's thread; with thousands of
// small files a new thread per transfer cost more CPU than the transfer's
// bytes, so finished threads wait here for the next task instead of ending.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::dl {

class TaskThreads {
 public:
  TaskThreads() = default;
  // Runs the tasks still queued, then joins every thread.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Runs the task on a waiting thread, or on a new one when none waits. The
  // caller learns of the task's end through the task itself.
  void run(std::function<void()> task);

 private:
  void serve();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t waiting_ = 0;  // threads blocked for a task
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv::dl
