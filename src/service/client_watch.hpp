#pragma once
// One thread that keeps an eye on the connections the HTTP server has set
// aside: it tells when a client hangs up, and wakes event streams when their
// next ping is due. Each watch fires once, then is gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.hpp"

namespace qv {

namespace platform {
class HangupPoller;
}

class ClientWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Why { HungUp, Due };
  using Fire = std::function<void(Why)>;

  ClientWatch();
  ~ClientWatch();
  Status start();
  void stop();

  // Watches `socket` until it hangs up or `due` passes (when given), then
  // calls `fire` once, on the watch thread. Returns the watch's id.
  uint64_t add(intptr_t socket, std::optional<Clock::time_point> due, Fire fire);
  // Ends a watch. False when it has fired already (or is firing right now).
  bool remove(uint64_t id);
  size_t watching() const;

 private:
  struct Entry {
    intptr_t socket;
    std::optional<Clock::time_point> due;
    Fire fire;
  };
  void run();

  std::unique_ptr<platform::HangupPoller> poller_;
  mutable std::mutex mu_;
  std::map<uint64_t, Entry> entries_;
  uint64_t nextId_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qv
