#pragma once
// What hedged races teach about sources: which ones crawl. A batch reorders
// and gives up on a source put behind here.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "downloads/net_clock.hpp"

namespace qv::dl {

// Sources that lost hedged races by crawling, or won them only at a crawl
// (below the slow rule's 24 KiB/s on a file of at least 4 KiB). After two
// such losses within two minutes a source is raced second instead of first,
// and a large file's parts on it give up, so a crawling first source costs
// the 2 s hedge on a few files rather than on thousands; one real win as the
// first source clears its record.
inline constexpr int kRaceLossesToReorder = 2;
inline constexpr int64_t kRaceJudgeMinSize = 4096;
inline constexpr auto kRaceMemory = std::chrono::minutes(2);
// A batch judges a source sooner than its races can: when many of its
// transfers at once have crawled since their first byte, it is behind at
// once. A transfer is looked at twice its answer wait after its first byte
// (at least 40 ms, at most a quarter of a second): a source that sends fast
// has sent the rest of a small file by then, or its next window of a large
// one, which comes one round trip after the first. The wait for the first
// byte is not judged: a source slow to answer but fast to send is not
// crawling, and one that sends nothing is left to the 2 s hedge.
inline constexpr auto kCrawlLookMin = std::chrono::milliseconds(40);
inline constexpr auto kCrawlLook = std::chrono::milliseconds(250);
inline constexpr std::chrono::nanoseconds crawlLook(std::chrono::nanoseconds answerWait) {
  return std::clamp<std::chrono::nanoseconds>(2 * answerWait, kCrawlLookMin, kCrawlLook);
}
inline constexpr auto kCrawlCheck = std::chrono::milliseconds(125);
inline constexpr int kCrawlQuorum = 8;
inline constexpr auto kCrawlWindow = std::chrono::seconds(2);
class RaceBook {
 public:
  // `now` reads the clock; `wake` tells the watchers (races and watchdogs)
  // to look at the book at once.
  explicit RaceBook(NowNanos now = {}, std::function<void()> wake = {});
  void won(std::string_view url);
  // A transfer on the source has sent fast through its look.
  void sentFast(std::string_view url);
  // Whether the source is known: behind, or a win or a fast look within the
  // race memory.
  bool judged(std::string_view url) const;
  // A race lost (or won only at a crawl) against `other`. Only one source of
  // a pair is ever behind: when every source crawls, it is the machine or the
  // link, and the usual order serves best.
  void lostBySpeed(std::string_view url, std::string_view other);
  // One transfer on the source has crawled since it began, with `other` as
  // the alternative; a quorum of such reports within the window puts the
  // source behind, unless the alternative is behind already (a machine or
  // link that slows every source down says nothing about either).
  void crawling(std::string_view url, std::string_view other);
  bool behind(std::string_view url) const;
  // Swaps the first two candidates when the first is behind and the second not.
  void order(std::vector<std::string>& candidates) const;
  void clear();

 private:
  NowNanos now_;
  std::function<void()> wake_;
  struct Losses {
    int count = 0;
    int64_t last = 0;  // the clock's nanoseconds
    int crawls = 0;
    int64_t crawlsSince = 0;
    int64_t fastAt = 0;  // the last win or fast look
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Losses> losses_;
};

}  // namespace qv::dl
