/*
 * Hands out render slots from one shared semaphore. Every acquire that returned true needs one
 * release, and a false one needs none.
 */
#include "service/tile_slots.hpp"

namespace qv {

bool TileSlots::acquire(const std::function<bool()>& gone, std::chrono::milliseconds poll,
                        std::optional<std::chrono::steady_clock::duration> limit) {
  if (slots_.try_acquire()) return true;
  auto start = std::chrono::steady_clock::now();
  ++waiting_;
  bool got = false;
  while (!got) {
    // Sleeps for at most one poll, so a slot freed meanwhile is taken before gone or the limit is
    // looked at.
    got = slots_.try_acquire_for(poll);
    if (!got && (gone() || (limit && std::chrono::steady_clock::now() - start >= *limit))) break;
  }
  --waiting_;
  return got;
}

void TileSlots::release() { slots_.release(); }

TileSlots& tileSlots() {
  static TileSlots slots;
  return slots;
}

}  // namespace qv
