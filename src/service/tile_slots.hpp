#pragma once
// The process-wide limit on map tile renders. Rendering a tile takes a core
// for a while and the map dialog asks for every visible tile at once, so at
// most three render together; the others wait for a slot, and give up as soon
// as their client has gone instead of rendering for nobody.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <semaphore>

namespace qv {

class TileSlots {
 public:
  static constexpr int kSlots = 3;

  // Waits for a free slot and takes it (true). Gives up (false) once `gone`
  // answers true, which is asked every `poll` while waiting, or once `limit`
  // (when given) has passed.
  bool acquire(const std::function<bool()>& gone, std::chrono::milliseconds poll,
               std::optional<std::chrono::steady_clock::duration> limit);
  void release();
  // Requests waiting for a slot right now.
  int waiting() const { return waiting_.load(); }

 private:
  std::counting_semaphore<kSlots> slots_{kSlots};
  std::atomic<int> waiting_{0};
};

TileSlots& tileSlots();

}  // namespace qv
