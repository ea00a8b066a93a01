#pragma once
// A cancellation context handed down through every long operation: an end
// that callbacks can watch (OnDone) plus an optional deadline. Contexts derive from a parent and
// end when the parent ends, when their own cancel function runs, or at their deadline.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

#include "core/error.hpp"

namespace qv {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFn = std::function<void()>;

  // The root context: never ends.
  static Context background();

  // A child that ends when the returned function is called (or the parent ends).
  std::pair<Context, CancelFn> withCancel() const;
  // A child that also ends after the given time.
  Context withTimeout(Clock::duration timeout) const;
  Context withDeadline(Clock::time_point deadline) const;

  bool done() const;
  // Error::cancelled() or Error::deadlineExceeded() once done; empty before.
  std::optional<Error> err() const;
  // Convenience for early returns: the error once done, success before.
  Status check() const;

  // A child that hands `value` down to everything run under it: the owner's
  // state (the service's network and caches) reaches the code that needs it
  // without a process-wide static. The value must outlive the child and all
  // its descendants.
  template <class T>
  Context with(T& value) const {
    return withValue(typeid(T), &value);
  }
  // The value of that type handed down to this context, or null.
  template <class T>
  T* find() const {
    return static_cast<T*>(findValue(typeid(T)));
  }

  std::optional<Clock::time_point> deadline() const;

  // Sleeps for the duration or until the context ends; false when it ended first.
  bool sleepFor(Clock::duration d) const;
  // Waits until the context ends (or the time passes); true when it ended.
  bool waitDone(Clock::duration d) const { return !sleepFor(d); }

  struct State;

 private:
  friend class OnDone;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  Context derive(std::optional<Clock::time_point> deadline) const;
  Context withValue(std::type_index type, void* value) const;
  void* findValue(std::type_index type) const;
  std::shared_ptr<State> state_;
};

// Runs a callback once when a context ends, for as long as this object lives
// (used to abort blocking calls that cannot watch a stop token themselves).
class OnDone {
 public:
  OnDone(const Context& ctx, std::function<void()> fn);
  ~OnDone();
  OnDone(const OnDone&) = delete;
  OnDone& operator=(const OnDone&) = delete;

 private:
  std::shared_ptr<Context::State> state_;
  uint64_t id_ = 0;  // 0 when the callback ran at once
};

}  // namespace qv
