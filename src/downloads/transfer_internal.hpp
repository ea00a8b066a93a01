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
#include "downloads/race_book.hpp"
#include "downloads/transfer.hpp"
#include "downloads/watchdog.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"

namespace qv::dl {

// Receives signed byte counts: positive as data arrives, negative to take
// back the bytes of an attempt that failed.
using ProgressFn = std::function<void(int64_t)>;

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
inline constexpr int kDefaultWorkers = 16;
inline constexpr auto kReportTick = std::chrono::milliseconds(150);

// Marks a failure to create, write or place a file on this machine, so it
// stops the file's attempts instead of counting against a source.
Error localFileErr(Error cause);

// The destination's path below the root, when it lies strictly inside it.
std::optional<std::string> belowRoot(const std::string& root, const std::string& dest);

// A temporary file created afresh: whatever holds its name (a stale file,
// a planted link) is removed first, never written through.
Result<fs::OutFile> freshTemp(const std::string& tmp);

// Whether two hexadecimal digests are equal regardless of letter case.
bool sameHex(std::string_view a, std::string_view b);
// Moves the verified temporary file onto the destination. The rename
// replaces an existing destination in one step, so there is never a moment
// without a file.
Status place(const std::string& tmp, const std::string& dest);

// The files of the list that are not present, first occurrences of each
// destination only, in order; pointers into the list.
std::vector<const File*> missingFiles(const std::vector<File>& files,
                                      const platform::HostFacts& facts);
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

}  // namespace qv::dl
