#pragma once
// How the TCP code of both systems waits for a socket: in slices short enough
// that a cancelled context is noticed, and no longer than its deadline. Only
// the one poll of a slice is the system's. Internal to the platform library.

#include <algorithm>
#include <chrono>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::platform {

// Milliseconds to wait in one slice: up to the context's deadline, and short
// enough that a cancelled context is noticed.
inline int pollSlice(const Context& ctx) {
  constexpr int kSlice = 50;
  auto deadline = ctx.deadline();
  if (!deadline) return kSlice;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now())
          .count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, kSlice));
}

// Polls slice by slice until the socket is ready; the context's end is an
// error (a time-out once its deadline has passed). `pollOnce(ms)` waits one
// slice: true when ready, false when the slice ran out, or the system's error.
template <class PollOnce>
Status waitSliced(const Context& ctx, PollOnce pollOnce) {
  auto pastDeadline = [&] {
    auto deadline = ctx.deadline();
    return deadline && Context::Clock::now() >= *deadline;
  };
  for (;;) {
    if (ctx.done()) {
      if (pastDeadline()) return fail(Error::timeout("i/o timeout"));
      return fail(*ctx.err());
    }
    Result<bool> ready = pollOnce(pollSlice(ctx));
    if (!ready) return fail(ready.error());
    if (*ready) return {};
    if (pastDeadline()) return fail(Error::timeout("i/o timeout"));
  }
}

}  // namespace qv::platform
