#pragma once
// Waiting for the far end of accepted sockets to hang up, for connections the
// HTTP server has set aside (a slow handler runs, or an event stream has
// nothing to say) and so does not watch itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.hpp"

namespace qv::platform {

class HangupPoller {
 public:
  static Result<std::unique_ptr<HangupPoller>> create();
  virtual ~HangupPoller() = default;
  // Waits until one of `sockets` is hung up or failed, `interrupt` is called
  // or `timeout` has passed, and returns the indices of the hung-up ones. A
  // peer that has only sent more data is not reported.
  virtual std::vector<size_t> wait(const std::vector<intptr_t>& sockets,
                                   std::chrono::milliseconds timeout) = 0;
  // Ends the current (or the next) wait early; callable from any thread.
  virtual void interrupt() = 0;
};

}  // namespace qv::platform
