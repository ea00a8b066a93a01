#pragma once
// The lower steps of the transfer engine, exposed for its tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "downloads/pieces.hpp"
#include "downloads/transfer.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"

namespace qv::dl {

// Receives signed byte counts: positive as data arrives, negative to take
// back the bytes of an attempt that failed.
using ProgressFn = std::function<void(int64_t)>;

enum class SlowRule { Off, On };

inline constexpr auto kStallLimit = std::chrono::seconds(8);
inline constexpr auto kSlowAfter = std::chrono::seconds(6);
inline constexpr int64_t kSlowSpeed = 24576;          // bytes per second
inline constexpr int64_t kSlowRuleMinSize = 262144;   // the slow rule applies above this
inline constexpr int64_t kRangedThreshold = 3145728;  // ranged download above this
inline constexpr int kRangedParts = 6;
// Larger files are cut into more ranges of at most this size, taken in order,
// so their bytes can be hashed as they arrive.
inline constexpr int64_t kMaxPiece = 4 << 20;
// An idle connection takes the back half of a range only when both halves
// hold at least this much: less would not repay another request.
inline constexpr int64_t kMinStealBytes = 1 << 20;
inline constexpr auto kFileHedgeDelay = std::chrono::seconds(2);
inline constexpr int64_t kHedgeProgressLimit = 262144;
inline constexpr auto kWatchdogTick = std::chrono::milliseconds(250);
inline constexpr int kPasses = 3;
inline constexpr auto kPassPause = std::chrono::milliseconds(400);  // times the pass number
inline constexpr int kDefaultWorkers = 16;
inline constexpr auto kReportTick = std::chrono::milliseconds(150);

// Aborts one HTTP transfer through its cancel function when no data came for
// 8 s, or (slow rule) when the average after 6 s is below 24 KiB/s. All
// watchdogs share one ticking thread.
class Watchdog {
 public:
  // With the slow rule on, `behind` (if given) may also end the transfer as
  // too slow as soon as it returns true.
  Watchdog(std::function<void()> cancel, SlowRule slow, std::function<bool()> behind = {});
  ~Watchdog();  // done()
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void add(int64_t bytes);
  void done();
  // errStalled or errSlow once the watchdog has fired.
  std::optional<Error> reason() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What a failed attempt means for the file's remaining attempts. Every pass
// tries the sources in turn, and the next pass tries them all again.
enum class Next {
  NextSource,          // the source failed (network, status, bad data): count it against the host
  NextSourceHostFine,  // the source lacks the file (404): move on, the host is healthy
  Stop,  // no source can mend it: the context ended, or the file cannot be written here
};
Next afterFailure(const Context& ctx, const Error& e);
// Marks a failure to create, write or place a file on this machine, so it
// stops the file's attempts instead of counting against a source.
Error localFileErr(Error cause);

// missing() with the path rule of the given system rather than this one.
std::vector<File> missing(const std::vector<File>& files, const platform::HostFacts& facts);

// The byte ranges (first, last; inclusive) of a ranged download: six parts of
// ceil(size / 6) bytes, without parts that would start beyond the end.
std::vector<std::pair<int64_t, int64_t>> rangeParts(int64_t size);
// The ranges a ranged download takes in order: `parts` equal ranges (six by
// default, as rangeParts) while they are at most kMaxPiece each, else as many
// equal ranges of at most kMaxPiece.
std::vector<std::pair<int64_t, int64_t>> rangePieces(int64_t size, int parts = kRangedParts);
// The pieces with their starts spread for `connections` that each take
// several in turn (at least two ranges per connection; else unchanged). With
// the link shared evenly, equal ranges started together end together, and
// every connection would then wait for its next answer at the same moment
// while the link idles. The first connections' ranges grow from 1/c to
// (c-1)/c of the usual size, so their ends lie a c-th of a range apart and
// stay so; the rest are the usual ranges in order.
std::vector<std::pair<int64_t, int64_t>> staggered(
    const std::vector<std::pair<int64_t, int64_t>>& pieces, int connections);
// The temporary file of a whole-file transfer: path + ".part-" + the first six
// hex digits of the SHA-1 of the source's host.
std::string tempPath(const std::string& path, const std::string& url);

class LinkGauge;
class OpenRanges;
// How a file above the ranged threshold is fetched: in `parts` ranges (one
// means a single whole-file transfer) over at most `connections` at once.
// Answer waits are told to `gauge` when given; a ranged transfer is open to
// the batch's idle workers through `open` when given.
struct FetchPlan {
  int parts = kRangedParts;
  int connections = kRangedParts;
  LinkGauge* gauge = nullptr;
  OpenRanges* open = nullptr;
};
Status fetch(const Context& ctx, const File& f, const ProgressFn& add, const FetchPlan& plan = {});
// With `both` the second source starts at once beside the first, and the
// first's look (see crawlLook) settles the race: a first source sending fast
// keeps the file and the second is stopped; a crawling one is reported and
// the second runs on.
Status hedged(const Context& ctx, const File& f, const std::string& url1, const std::string& url2,
              const ProgressFn& add, LinkGauge* gauge = nullptr, bool both = false);
// `giveUp` (optional, with the slow rule on) ends the transfer as too slow
// once it returns true.
Status fetchFrom(const Context& ctx, const File& f, const std::string& url, const ProgressFn& add,
                 SlowRule slow, LinkGauge* gauge = nullptr,
                 const std::function<bool()>& giveUp = {});
// The ranges of rangePieces over at most `parallel` connections, hashed as
// the written prefix grows; the slow rule (for the first pass when another
// source exists) applies to each range.
// `giveUp` (optional) ends the parts as too slow once it returns true. With
// `open`, idle workers may join as further connections while it runs.
Status fetchRanged(const Context& ctx, const File& f, const std::string& url, const ProgressFn& add,
                   SlowRule slow = SlowRule::Off, int parallel = kRangedParts,
                   const std::function<bool()>& giveUp = {}, int parts = kRangedParts,
                   OpenRanges* open = nullptr);
// Fetches one range of the board into the open file at its offsets, stopping
// early when another connection has taken the range's back half.
Status rangePart(const Context& ctx, const std::string& url, fs::OutFile& out, PieceBoard& board,
                 const PieceBoard::Range& range, const ProgressFn& add,
                 SlowRule slow = SlowRule::Off, const std::function<bool()>& giveUp = {});

// The order in which Batch hands out files; see Batch.
class HandOut {
 public:
  explicit HandOut(std::vector<const File*> largestFirst);
  const File* take();  // null when all are handed out
  size_t left();       // files not handed out yet

 private:
  std::mutex mu_;
  std::vector<const File*> files_;
  size_t front_ = 0, back_ = 0;
  int64_t totalBytes_ = 0, bytesOut_ = 0;
  size_t filesOut_ = 0;
};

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
  static void wakeWatchers();
  struct Losses {
    int count = 0;
    int64_t last = 0;  // steady-clock nanoseconds
    int crawls = 0;
    int64_t crawlsSince = 0;
    int64_t fastAt = 0;  // the last win or fast look
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Losses> losses_;
};
RaceBook& raceBook();

}  // namespace qv::dl
