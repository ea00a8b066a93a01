#pragma once
// The service's limit on map tile renders. Rendering a tile takes a core
// for a while and the map dialog asks for every visible tile at once, so at
// most three render together; the others wait for a slot, and give up as soon
// as their request's context ends (its client has gone) instead of rendering
// for nobody.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/context.hpp"

namespace qv {

class TileSlots {
 public:
  static constexpr int kSlots = 3;

  // Waits for a free slot and takes it (true), or gives up (false) once
  // `ctx` ends.
  bool acquire(const Context& ctx);
  void release();
  // Requests waiting for a slot right now.
  int waiting() const;
  // Waits until exactly `n` requests wait for a slot; false when `timeout`
  // passed first (tests watch the queue with it).
  bool awaitWaiting(int n, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  int free_ = kSlots;
  int waiting_ = 0;
};

}  // namespace qv
