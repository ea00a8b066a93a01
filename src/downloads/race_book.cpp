/*
 * Keeps a record per host() key of lost races, crawl reports and the last fast moment, under one
 * mutex. Race losses and crawl reports both feed the count that behind() tests together with its
 * age, and order() and judged() build on that answer.
 */
#include "downloads/race_book.hpp"

#include "downloads/sources.hpp"

namespace qv::dl {

RaceBook::RaceBook(NowNanos now, std::function<void()> wake)
    : now_(now ? std::move(now) : NowNanos(steadyNanos)), wake_(std::move(wake)) {}

void RaceBook::won(std::string_view url) {
  std::lock_guard lock(mu_);
  // Replaces the whole record, so losses and crawl reports go too; sentFast() leaves them
  // standing.
  losses_[host(url)] = Losses{.fastAt = now_()};
}

void RaceBook::sentFast(std::string_view url) {
  std::lock_guard lock(mu_);
  losses_[host(url)].fastAt = now_();
}

bool RaceBook::judged(std::string_view url) const {
  if (behind(url)) return true;
  std::lock_guard lock(mu_);
  auto it = losses_.find(host(url));
  return it != losses_.end() && it->second.fastAt != 0 &&
         now_() - it->second.fastAt <= std::chrono::nanoseconds(kRaceMemory).count();
}

void RaceBook::crawling(std::string_view url, std::string_view other) {
  // Asked before locking, because behind() takes the same non-recursive mutex.
  if (behind(other)) return;
  bool putBehind = false;
  {
    std::lock_guard lock(mu_);
    auto& l = losses_[host(url)];
    int64_t now = now_();
    // The window runs from its first report: one arriving 2.1 s after that starts a new window at
    // 1.
    if (now - l.crawlsSince > std::chrono::nanoseconds(kCrawlWindow).count()) {
      l.crawls = 0;
      l.crawlsSince = now;
    }
    if (++l.crawls >= kCrawlQuorum) {
      putBehind = l.count < kRaceLossesToReorder;
      l.count = std::max(l.count, kRaceLossesToReorder);
      l.last = now;
    }
  }
  // Called with the mutex released, so whoever is woken can read the book.
  if (putBehind && wake_) wake_();
}

void RaceBook::lostBySpeed(std::string_view url, std::string_view other) {
  if (behind(other)) return;
  bool putBehind = false;
  {
    std::lock_guard lock(mu_);
    auto& l = losses_[host(url)];
    // A loss at 0 s and the next at 121 s leave the count at 1.
    if (now_() - l.last > std::chrono::nanoseconds(kRaceMemory).count()) l.count = 0;
    putBehind = ++l.count == kRaceLossesToReorder;
    l.last = now_();
  }
  if (putBehind && wake_) wake_();
}

bool RaceBook::behind(std::string_view url) const {
  std::lock_guard lock(mu_);
  auto it = losses_.find(host(url));
  return it != losses_.end() && it->second.count >= kRaceLossesToReorder &&
         now_() - it->second.last <= std::chrono::nanoseconds(kRaceMemory).count();
}

void RaceBook::order(std::vector<std::string>& candidates) const {
  if (candidates.size() >= 2 && behind(candidates[0]) && !behind(candidates[1])) {
    std::swap(candidates[0], candidates[1]);
  }
}

void RaceBook::clear() {
  std::lock_guard lock(mu_);
  losses_.clear();
}

}  // namespace qv::dl
