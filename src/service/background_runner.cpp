#include "service/background_runner.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace qv {

BackgroundRunner::BackgroundRunner(EventHub& events, Context root)
    : events_(events), root_(std::move(root)), lifetime_(root_) {
  auto [ctx, cancel] = root_.withCancel();
  lifetime_ = ctx;
  endLifetime_ = cancel;
}

BackgroundRunner::~BackgroundRunner() {
  requestStop();
  join();
}

Status BackgroundRunner::start(const std::string& label, Task task) {
  Context ctx = root_;
  {
    std::lock_guard lock(mu_);
    // Test and claim under one lock hold, so two requests never both start.
    if (!busy_.empty()) return fail(fmt::format("正在{}，请稍候", busy_));
    if (stopping_) return fail(Error::cancelled());
    // Not derived from the request: the task outlives it.
    auto [child, cancel] = root_.withCancel();
    ctx = child;
    busy_ = label;
    cancel_ = cancel;
  }
  using json = EventHub::json;
  events_.emit("task", json{{"label", label}, {"state", "start"}});
  auto run = [this, label, ctx, task = std::move(task)] {
    Status result = task(ctx);
    Context::CancelFn cancel;
    {
      std::lock_guard lock(mu_);
      busy_.clear();
      cancel.swap(cancel_);
    }
    if (cancel) cancel();
    if (result) {
      events_.emitWait("task", json{{"label", label}, {"state", "done"}});
      return;
    }
    const Error& e = result.error();
    events_.emitWait("task", json{{"label", label},
                                  {"state", e.isCancelled() ? "cancelled" : "error"},
                                  {"error", e.text()}});
  };
  if (!spawn(run)) {
    std::lock_guard lock(mu_);
    busy_.clear();
    cancel_ = nullptr;
    return fail(Error::cancelled());
  }
  return {};
}

void BackgroundRunner::cancel() {
  Context::CancelFn cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

std::string BackgroundRunner::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

bool BackgroundRunner::spawn(std::function<void()> work) {
  std::lock_guard lock(workersMu_);
  // requestStop sets stopping_ before join takes the workers under this
  // lock, so nothing can start after they have been joined.
  if (stopping_) return false;
  // Join threads that have finished so a long session does not pile them up.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([work = std::move(work), done] {
    work();
    done->store(true);
  });
  workers_.push_back(Worker{std::move(t), done});
  return true;
}

void BackgroundRunner::requestStop() {
  {
    std::lock_guard lock(workersMu_);
    stopping_ = true;
  }
  cancel();
  if (endLifetime_) endLifetime_();
}

void BackgroundRunner::join() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workersMu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace qv
