#include "service/tile_slots.hpp"

namespace qv {

bool TileSlots::acquire(const Context& ctx) {
  // Made before the lock is taken: for a context that has already ended the
  // hook runs at once, on this thread.
  OnDone wake(ctx, [this] {
    std::lock_guard inner(mu_);
    changed_.notify_all();
  });
  std::unique_lock lock(mu_);
  if (free_ > 0) {
    --free_;
    return true;
  }
  ++waiting_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return free_ > 0 || ctx.done(); });
  --waiting_;
  bool got = free_ > 0 && !ctx.done();
  if (got) --free_;
  changed_.notify_all();  // a change of waiting_ is news to those who watch it
  return got;
}

void TileSlots::release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  changed_.notify_all();
}

int TileSlots::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

bool TileSlots::awaitWaiting(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return waiting_ == n; });
}

}  // namespace qv
