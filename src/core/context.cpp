#include "core/context.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace {
enum Reason : int { Running = 0, Cancelled = 1, Deadline = 2 };
}

namespace {
// Values handed down, newest first; children share their parent's list.
struct Value {
  std::type_index type;
  void* value;
  std::shared_ptr<const Value> next;
};
}  // namespace

// The end of a context and the callbacks that watch it. This is a mutex and a
// condition variable rather than std::stop_source: the standard library's
// stop callbacks wait on a semaphore whose wake-up can be lost where there is
// no futex (Windows), which hung a thread removing its callback while another
// thread was still running it.
struct Context::State {
  std::shared_ptr<const Value> values;
  std::optional<Clock::time_point> deadline;
  std::atomic<int> reason{Running};
  std::shared_ptr<State> parent;  // keeps the parent's reason readable
  uint64_t parentLink = 0;        // this context's callback on the parent

  std::mutex mu;
  std::condition_variable ran;  // a callback finished
  bool stopped = false;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  uint64_t running = 0;  // the callback running now, 0 when none
  std::thread::id runner;

  ~State() {
    if (parent && parentLink) parent->remove(parentLink);
  }

  void stop(int why) {
    int expected = Running;
    reason.compare_exchange_strong(expected, why);
    std::unique_lock lock(mu);
    if (stopped) return;
    stopped = true;
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      std::function<void()> fn = std::move(first->second);
      running = first->first;
      runner = std::this_thread::get_id();
      callbacks.erase(first);
      lock.unlock();
      fn();
      fn = nullptr;  // its captures go outside the lock too
      lock.lock();
      running = 0;
      ran.notify_all();
    }
  }

  // Registers `fn` for the end; an ended context runs it at once and gives 0.
  uint64_t add(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (!stopped) {
        callbacks.emplace(nextId, std::move(fn));
        return nextId++;
      }
    }
    fn();
    return 0;
  }

  // After this returns the callback does not run, and is not running on
  // another thread (one running on this thread is removing itself).
  void remove(uint64_t id) {
    std::unique_lock lock(mu);
    callbacks.erase(id);
    if (running == id && runner != std::this_thread::get_id()) {
      ran.wait(lock, [&] { return running != id; });
    }
  }
};

namespace {

// One thread ends every context whose deadline passes, so waiters only ever
// need to watch the stop token.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives for the process
    return *timer;
  }

  void add(Context::Clock::time_point when, std::weak_ptr<Context::State> state) {
    {
      std::lock_guard lock(mu_);
      pending_.emplace(when, std::move(state));
    }
    // The new entry may be due before the one the thread is sleeping for; run() then looks at the
    // earliest entry again.
    cv_.notify_one();
  }

 private:
  DeadlineTimer() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (Context::Clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      auto state = first->second.lock();
      pending_.erase(first);
      // stop() runs callbacks on this thread, and one that derives a context with a deadline would
      // lock mu_ again in add().
      lock.unlock();
      if (state) state->stop(Deadline);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> pending_;
};

}  // namespace

Context Context::background() {
  // Never destroyed: a worker still running while the process exits may ask
  // for it after static destructors have begun.
  static auto* root = new std::shared_ptr<State>(std::make_shared<State>());
  return Context(*root);
}

Context Context::derive(std::optional<Clock::time_point> deadline) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->values = state_->values;
  child->deadline = state_->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;

  // Copy the parent's end (and its reason) into the child. The callback holds
  // a weak reference so a long-lived parent does not keep children alive.
  std::weak_ptr<State> weakChild = child;
  std::weak_ptr<State> weakParent = state_;
  child->parentLink = state_->add([weakChild, weakParent] {
    auto c = weakChild.lock();
    auto p = weakParent.lock();
    if (c) c->stop(p ? p->reason.load() : Cancelled);
  });

  if (child->deadline) {
    if (Clock::now() >= *child->deadline) {
      child->stop(Deadline);
    } else {
      DeadlineTimer::instance().add(*child->deadline, child);
    }
  }
  return Context(child);
}

std::pair<Context, Context::CancelFn> Context::withCancel() const {
  Context child = derive(std::nullopt);
  // Held weakly, so calling the function after the context is gone does nothing.
  std::weak_ptr<State> weak = child.state_;
  return {child, [weak] {
            if (auto s = weak.lock()) s->stop(Cancelled);
          }};
}

Context Context::withValue(std::type_index type, void* value) const {
  Context child = derive(std::nullopt);
  child.state_->values = std::make_shared<const Value>(Value{type, value, state_->values});
  return child;
}

void* Context::findValue(std::type_index type) const {
  for (const Value* v = state_->values.get(); v; v = v->next.get()) {
    if (v->type == type) return v->value;
  }
  return nullptr;
}

Context Context::withTimeout(Clock::duration timeout) const {
  return derive(Clock::now() + timeout);
}

Context Context::withDeadline(Clock::time_point deadline) const { return derive(deadline); }

bool Context::done() const {
  if (state_->reason.load() != Running) return true;
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    state_->stop(Deadline);
    return true;
  }
  return false;
}

std::optional<Error> Context::err() const {
  if (!done()) return std::nullopt;
  int why = state_->reason.load();
  if (why == Deadline) return Error::deadlineExceeded();
  return Error::cancelled();
}

Status Context::check() const {
  if (auto e = err()) return std::unexpected(*e);
  return {};
}

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::sleepFor(Clock::duration d) const {
  if (done()) return false;
  std::mutex mu;
  std::condition_variable cv;
  // Made before the lock is taken: on an ended context it runs at once.
  OnDone wake(*this, [&] {
    std::lock_guard hold(mu);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait_for(lock, d, [&] { return done(); });
  return !done();
}

OnDone::OnDone(const Context& ctx, std::function<void()> fn)
    : state_(ctx.state_), id_(state_->add(std::move(fn))) {}

OnDone::~OnDone() {
  if (id_) state_->remove(id_);
}

}  // namespace qv
