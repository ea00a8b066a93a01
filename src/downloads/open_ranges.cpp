#include "downloads/open_ranges.hpp"

#include <algorithm>

#include "downloads/pieces.hpp"

namespace qv::dl {

void OpenRanges::open(Entry& e) {
  std::lock_guard lock(mu_);
  open_.push_back(&e);
}

void OpenRanges::close(Entry& e) {
  std::unique_lock lock(mu_);
  std::erase(open_, &e);
  cv_.wait(lock, [&] { return e.helpers == 0; });
}

bool OpenRanges::help() {
  Entry* best = nullptr;
  {
    std::lock_guard lock(mu_);
    int64_t most = 0;
    for (Entry* e : open_) {
      int64_t spare = e->board->spare();
      if (spare > most) {
        most = spare;
        best = e;
      }
    }
    if (!best) return false;
    ++best->helpers;  // close() now waits for us
  }
  int took = best->board->joinIfRunning() ? best->connect() : 0;
  std::lock_guard lock(mu_);
  --best->helpers;
  // Under the lock: once it is released, close() may return and the entry go.
  cv_.notify_all();
  return took > 0;
}

}  // namespace qv::dl
