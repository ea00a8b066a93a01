#pragma once
// The background runner: at most one long task at a time, announced by
// "task" events and cancellable, and the workers that run beside the HTTP
// server (the task itself, game-end watchers, the sign-in wait) for as long
// as the service lives.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "service/event_hub.hpp"

namespace qv {

class BackgroundRunner {
 public:
  using Task = std::function<Status(const Context&)>;

  // Tasks and the lifetime derive from `root`, so what it hands down (the
  // service's network) reaches every task.
  explicit BackgroundRunner(EventHub& events, Context root = Context::background());
  ~BackgroundRunner();  // stops and joins
  BackgroundRunner(const BackgroundRunner&) = delete;
  BackgroundRunner& operator=(const BackgroundRunner&) = delete;

  // Returns at once; fails with "正在%s，请稍候" while another task runs.
  Status start(const std::string& label, Task task);
  // Cancels the running task, if any.
  void cancel();
  // The running task's label, "" when idle.
  std::string busy() const;

  // Runs work on a thread of its own, joined when the runner stops. False,
  // and nothing runs, once stopping has begun.
  bool spawn(std::function<void()> work);

  // A context that ends when stopping begins: work that should end with the
  // service derives its context from it.
  const Context& lifetime() const { return lifetime_; }
  bool stopping() const { return stopping_.load(); }

  // Nothing starts from here on; the running task and the lifetime context
  // are cancelled. Returns at once.
  void requestStop();
  // Waits for every worker (after requestStop).
  void join();

 private:
  EventHub& events_;
  Context root_;
  Context lifetime_;
  Context::CancelFn endLifetime_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;  // guards busy_ and cancel_
  std::string busy_;
  Context::CancelFn cancel_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workersMu_;
  std::vector<Worker> workers_;
};

}  // namespace qv
