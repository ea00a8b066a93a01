/*
 * Shares a file's bytes among several connections and tracks how much of its start is written. A
 * connection joins, takes a range, repeats claim() and wrote() until claim() returns 0, takes
 * again and finally leaves. Meanwhile a reader can sleep in waitPrefix() until enough bytes stand
 * without a gap. One mutex guards all of this state.
 */
#include "downloads/pieces.hpp"

#include <algorithm>

namespace qv::dl {

PieceBoard::PieceBoard(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t minSteal)
    : minSteal_(std::max<int64_t>(minSteal, 1)) {
  for (const auto& [first, last] : ranges) {
    auto p = std::make_unique<Piece>();
    p->first = first;
    p->last = last;
    p->claimed = p->written = first;
    byFirst_[first] = p.get();
    owned_.push_back(std::move(p));
  }
  frontier_ = byFirst_.empty() ? nullptr : byFirst_.begin()->second;
  end_ = ranges.empty() ? 0 : ranges.back().second + 1;
}

PieceBoard::Piece* PieceBoard::untaken() const {
  for (const auto& [first, p] : byFirst_) {
    if (!p->taken) return p;
  }
  return nullptr;
}

std::pair<PieceBoard::Piece*, int64_t> PieceBoard::victim() const {
  Piece* victim = nullptr;
  int64_t most = 0;
  for (const auto& [first, p] : byFirst_) {
    int64_t rest = p->last - p->claimed + 1;
    if (rest > most) {
      most = rest;
      victim = p;
    }
  }
  // minSteal_ is at least 1, so a range that passes has two or more unclaimed bytes and neither
  // half is empty.
  if (!victim || most < 2 * minSteal_) return {nullptr, 0};
  return {victim, most};
}

std::optional<PieceBoard::Range> PieceBoard::take() {
  std::lock_guard lock(mu_);
  if (Piece* p = untaken()) {
    p->taken = true;
    return Range{p, p->first, p->last};
  }
  auto [victim, most] = this->victim();
  if (!victim) return std::nullopt;
  auto p = std::make_unique<Piece>();
  // Splits only what is unclaimed, so bytes already claimed stay with their connection. With
  // claimed 100 and last 299, most is 200: the new piece gets 200 to 299 and the victim now ends
  // at 199.
  p->first = p->claimed = p->written = victim->claimed + most / 2;
  p->last = victim->last;
  p->taken = true;
  victim->last = p->first - 1;
  byFirst_[p->first] = p.get();
  Range r{p.get(), p->first, p->last};
  owned_.push_back(std::move(p));
  return r;
}

std::pair<int64_t, int64_t> PieceBoard::claim(Piece* p, int64_t n) {
  std::lock_guard lock(mu_);
  int64_t count = std::clamp<int64_t>(p->last - p->claimed + 1, 0, n);
  int64_t at = p->claimed;
  p->claimed += count;
  return {at, count};
}

void PieceBoard::advanceFrontier() {
  // Later pieces may have finished first, so one call can step over several. A split-off half is
  // in byFirst_ too and is found in its place.
  while (frontier_ && frontier_->written > frontier_->last) {
    auto next = byFirst_.upper_bound(frontier_->first);
    frontier_ = next == byFirst_.end() ? nullptr : next->second;
  }
  prefix_ = frontier_ ? frontier_->written : end_;
}

void PieceBoard::wrote(Piece* p, int64_t n) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    p->written += n;
    if (p == frontier_) {
      advanceFrontier();
      wake = notifyAt_ > 0 && prefix_ >= notifyAt_;
    }
  }
  if (wake) cv_.notify_all();
}

bool PieceBoard::complete(const Piece* p) const {
  std::lock_guard lock(mu_);
  return p->written > p->last;
}

void PieceBoard::join() {
  std::lock_guard lock(mu_);
  ++running_;
}

bool PieceBoard::joinIfRunning() {
  // Test and count share one lock, or the last connection could leave in between.
  std::lock_guard lock(mu_);
  if (running_ == 0) return false;
  ++running_;
  return true;
}

int64_t PieceBoard::spare() const {
  std::lock_guard lock(mu_);
  if (const Piece* p = untaken()) return p->last - p->first + 1;
  int64_t most = victim().second;
  // Matches the split in take(): of 201 bytes the back half gets 101.
  return most - most / 2;
}

void PieceBoard::leave() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

std::pair<int64_t, bool> PieceBoard::waitPrefix(int64_t target) {
  std::unique_lock lock(mu_);
  notifyAt_ = target;
  cv_.wait(lock, [&] { return prefix_ >= target || running_ == 0; });
  notifyAt_ = 0;
  return {prefix_, running_ > 0};
}

}  // namespace qv::dl
