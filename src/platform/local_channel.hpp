#pragma once
// A private channel between two processes of one user on this machine: the
// running launcher listens under a name, a later start sends it one message
// (its command line) and reads one answer. Both ends check that the other
// belongs to the same user, so another user can neither send nor answer.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace qv::platform {

class ChannelServer {
 public:
  // Turns one message into its answer; runs on the channel's own thread.
  using Handler = std::function<std::string(const std::string& message)>;
  // Listens under `name` (letters and digits). Fails when the name is taken.
  static Result<std::unique_ptr<ChannelServer>> listen(const std::string& name, Handler handler);
  virtual ~ChannelServer() = default;
};

// Messages and answers are short; longer ones are refused.
inline constexpr size_t kChannelMessageMax = 64 * 1024;

// Sends `message` to the process listening under `name` and returns its
// answer; waits at most `limit` for it. An empty answer counts as none, so
// handlers always answer something.
Result<std::string> sendOverChannel(const std::string& name, const std::string& message,
                                    std::chrono::milliseconds limit);

}  // namespace qv::platform
