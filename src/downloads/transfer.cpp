#include "downloads/transfer.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "downloads/alarm_clock.hpp"
#include "downloads/link_gauge.hpp"
#include "downloads/mailbox.hpp"
#include "downloads/open_ranges.hpp"
#include "downloads/pieces.hpp"
#include "downloads/sources.hpp"
#include "downloads/task_threads.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"
#include "platform/http_client.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

bool sameHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Moves the verified temporary file onto the destination. The rename
// replaces an existing destination in one step, so there is never a moment
// without a file.
Status place(const std::string& tmp, const std::string& dest) {
  auto st = fs::rename(tmp, dest);
  if (!st) fs::remove(tmp);
  return st;
}

}  // namespace

Next afterFailure(const Context& ctx, const Error& e) {
  if (ctx.done() || e.isCancelled() || e.is(ErrorKind::LocalFile)) return Next::Stop;
  // A missing file says nothing about the host's health.
  if (e.hasHttpStatus(404)) return Next::NextSourceHostFine;
  return Next::NextSource;
}

Error localFileErr(Error cause) {
  if (cause.is(ErrorKind::LocalFile)) return cause;
  std::string text = cause.text();
  return Error::ofKind(ErrorKind::LocalFile, std::move(text), std::move(cause));
}

// --- Presence ---------------------------------------------------------------------

Result<std::string> fileSHA1(const std::string& path) {
  crypto::Sha1 sha;
  QV_TRY_STATUS(fs::readChunks(path, [&](std::string_view piece) { sha.update(piece); }));
  return sha.hexDigest();
}

bool File::Present(Verify verify) const {
  auto st = fs::stat(Path);
  if (!st || st->dir) return false;
  if (Size > 0 && st->size != Size) return false;
  if (Size == 0 && st->size == 0) return false;
  if (verify == Verify::Off || SHA1.empty()) return true;
  auto sum = fileSHA1(Path);
  return sum && sameHex(*sum, SHA1);
}

namespace {

// Runs job(0..n-1) on up to 16 threads. A look at the disk waits for it when
// the cache is cold, so more threads than cores still help.
void onCheckers(size_t n, const std::function<void(size_t)>& job) {
  if (n == 0) return;
  size_t w = std::clamp<size_t>(n / 64, 1, 16);
  std::atomic<size_t> next{0};
  std::vector<std::thread> checkers;
  for (size_t i = 0; i < w; ++i) {
    checkers.emplace_back([&] {
      for (size_t j; (j = next.fetch_add(1)) < n;) job(j);
    });
  }
  for (auto& t : checkers) t.join();
}

// The files of the list that are not present, first occurrences of each
// destination only, in order; pointers into the list. Destinations are the
// same file when the host's file system says so: on Linux "A.png" and "a.png"
// are two files and both must arrive.
std::vector<const File*> missingFiles(const std::vector<File>& files,
                                      const platform::HostFacts& facts) {
  std::vector<const File*> unique;
  {
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (const auto& f : files) {
      if (seen.insert(facts.caseInsensitivePaths ? lower(f.Path) : f.Path).second)
        unique.push_back(&f);
    }
  }
  // A file whose folder is absent is absent too. On a first install whole
  // trees are new, and one look per folder replaces one per file.
  constexpr size_t kNoFolder = SIZE_MAX;
  std::unordered_map<std::string_view, size_t> folderIndex;
  std::vector<std::string_view> folders;
  std::vector<size_t> folderOf(unique.size(), kNoFolder);
  for (size_t i = 0; i < unique.size(); ++i) {
    std::string_view p = unique[i]->Path;
    auto slash = p.find_last_of('/');
    if (slash == std::string_view::npos || slash == 0) continue;
    auto [it, added] = folderIndex.emplace(p.substr(0, slash), folders.size());
    if (added) folders.push_back(it->first);
    folderOf[i] = it->second;
  }
  std::vector<char> folderExists(folders.size(), 0);
  onCheckers(folders.size(),
             [&](size_t j) { folderExists[j] = fs::isDir(std::string(folders[j])); });

  std::vector<size_t> toCheck;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (folderOf[i] == kNoFolder || folderExists[folderOf[i]]) toCheck.push_back(i);
  }
  std::vector<char> present(unique.size(), 0);
  onCheckers(toCheck.size(),
             [&](size_t j) { present[toCheck[j]] = unique[toCheck[j]]->Present(Verify::Off); });
  std::vector<const File*> out;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (!present[i]) out.push_back(unique[i]);
  }
  return out;
}

}  // namespace

std::vector<File> missing(const std::vector<File>& files, const platform::HostFacts& facts) {
  std::vector<File> out;
  for (const File* f : missingFiles(files, facts)) out.push_back(*f);
  return out;
}

std::vector<File> missing(const std::vector<File>& files) {
  return missing(files, platform::host());
}

// --- Watchdog -------------------------------------------------------------------------

struct Watchdog::State {
  std::function<void()> cancel;
  SlowRule slow = SlowRule::Off;
  std::function<bool()> behind;
  Clock::time_point start;
  std::atomic<int64_t> got{0};
  std::atomic<int64_t> last{0};  // steady-clock nanoseconds of the latest data
  std::atomic<bool> stopped{false};
  mutable std::mutex mu;
  std::optional<Error> reason;
};

namespace {

int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// One thread ticks every live watchdog every 250 ms; a batch of thousands of
// transfers then costs no thread per transfer.
class WatchdogTicker {
 public:
  static WatchdogTicker& instance() {
    static WatchdogTicker* t = new WatchdogTicker();  // lives for the process
    return *t;
  }
  void add(const std::shared_ptr<Watchdog::State>& s) {
    std::lock_guard lock(mu_);
    live_.push_back(s);
  }
  // Ticks at once rather than at the next quarter second: a source was just
  // put behind, and its transfers that give up then should not wait.
  void poke() {
    {
      std::lock_guard lock(pokeMu_);
      poked_ = true;
    }
    pokeCv_.notify_one();
  }

 private:
  WatchdogTicker() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (;;) {
      {
        std::unique_lock lock(pokeMu_);
        pokeCv_.wait_for(lock, kWatchdogTick, [&] { return poked_; });
        poked_ = false;
      }
      std::vector<std::shared_ptr<Watchdog::State>> fire;
      {
        std::lock_guard lock(mu_);
        int64_t now = steadyNanos();
        for (auto it = live_.begin(); it != live_.end();) {
          auto s = it->lock();
          if (!s || s->stopped.load()) {
            it = live_.erase(it);
            continue;
          }
          std::optional<Error> why;
          if (now - s->last.load() > std::chrono::nanoseconds(kStallLimit).count()) {
            why = errStalled();
          } else if (s->slow == SlowRule::On && s->behind && s->behind()) {
            why = errSlow();
          } else if (s->slow == SlowRule::On) {
            int64_t elapsed = now - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        s->start.time_since_epoch())
                                        .count();
            if (elapsed > std::chrono::nanoseconds(kSlowAfter).count() &&
                s->got.load() * 1000000000 / elapsed < kSlowSpeed) {
              why = errSlow();
            }
          }
          if (why) {
            {
              std::lock_guard rl(s->mu);
              s->reason = std::move(why);
            }
            s->stopped = true;
            fire.push_back(s);
            it = live_.erase(it);
          } else {
            ++it;
          }
        }
      }
      for (auto& s : fire) s->cancel();
    }
  }

  std::mutex mu_;
  std::list<std::weak_ptr<Watchdog::State>> live_;
  std::mutex pokeMu_;
  std::condition_variable pokeCv_;
  bool poked_ = false;
};

}  // namespace

Watchdog::Watchdog(std::function<void()> cancel, SlowRule slow, std::function<bool()> behind)
    : state_(std::make_shared<State>()) {
  state_->cancel = std::move(cancel);
  state_->slow = slow;
  state_->behind = std::move(behind);
  state_->start = Clock::now();
  state_->last = steadyNanos();
  WatchdogTicker::instance().add(state_);
}

Watchdog::~Watchdog() { done(); }

void Watchdog::add(int64_t bytes) {
  state_->got.fetch_add(bytes);
  state_->last.store(steadyNanos());
}

void Watchdog::done() { state_->stopped = true; }

std::optional<Error> Watchdog::reason() const {
  std::lock_guard lock(state_->mu);
  return state_->reason;
}

// --- Single transfers ------------------------------------------------------------------

std::vector<std::pair<int64_t, int64_t>> rangeParts(int64_t size) {
  std::vector<std::pair<int64_t, int64_t>> parts;
  int64_t p = (size + kRangedParts - 1) / kRangedParts;
  for (int i = 0; i < kRangedParts; ++i) {
    int64_t first = i * p;
    int64_t last = std::min(size, (i + 1) * p) - 1;
    if (last < first) continue;
    parts.emplace_back(first, last);
  }
  return parts;
}

std::vector<std::pair<int64_t, int64_t>> rangePieces(int64_t size, int parts) {
  parts = std::max(parts, 1);
  int64_t even = (size + parts - 1) / parts;
  int64_t count = even <= kMaxPiece ? parts : (size + kMaxPiece - 1) / kMaxPiece;
  int64_t p = (size + count - 1) / count;
  std::vector<std::pair<int64_t, int64_t>> pieces;
  for (int64_t first = 0; first < size; first += p) {
    pieces.emplace_back(first, std::min(size, first + p) - 1);
  }
  return pieces;
}

std::vector<std::pair<int64_t, int64_t>> staggered(
    const std::vector<std::pair<int64_t, int64_t>>& pieces, int connections) {
  const auto c = static_cast<size_t>(connections);
  if (c < 2 || pieces.size() < 2 * c) return pieces;
  const int64_t p = pieces[0].second - pieces[0].first + 1;
  const int64_t size = pieces.back().second + 1;
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t first = 0;
  for (int64_t k = 1; k < connections; ++k) {
    int64_t len = p * k / connections;
    out.emplace_back(first, first + len - 1);
    first += len;
  }
  for (; first < size; first += p) out.emplace_back(first, std::min(size, first + p) - 1);
  return out;
}

std::string tempPath(const std::string& path, const std::string& url) {
  return path + ".part-" + crypto::sha1Hex(host(url)).substr(0, 6);
}

Status fetchFrom(const Context& ctx, const File& f, const std::string& url, const ProgressFn& add,
                 SlowRule slow, LinkGauge* gauge, const std::function<bool()>& giveUp) {
  auto [c, cancel] = ctx.withCancel();
  auto t0 = Clock::now();
  Watchdog wd(cancel,
              slow == SlowRule::On && f.Size > kSlowRuleMinSize ? SlowRule::On : SlowRule::Off,
              giveUp);
  std::string tmp = tempPath(f.Path, url);
  std::optional<fs::OutFile> out;
  int64_t got = 0;
  int badStatus = 0;
  std::optional<Error> fileErr;
  crypto::Sha1 sha;

  http::Sink sink;
  sink.head = [&](int status, const http::Headers&) -> Status {
    if (gauge) gauge->answered(Clock::now() - t0);
    if (status != 200) {
      badStatus = status;
      return fail(httpErr(status));
    }
    auto created = fs::OutFile::create(tmp);
    if (!created) {
      fileErr = localFileErr(created.error());
      return fail(*fileErr);
    }
    out.emplace(std::move(*created));
    return {};
  };
  sink.body = [&](std::string_view piece) -> Status {
    wd.add(static_cast<int64_t>(piece.size()));
    if (auto st = out->write(piece); !st) {
      fileErr = localFileErr(st.error());
      return fail(*fileErr);
    }
    sha.update(piece.data(), piece.size());
    got += static_cast<int64_t>(piece.size());
    add(static_cast<int64_t>(piece.size()));
    return {};
  };

  auto r = http::client().stream(c, http::Request::get(url), sink);
  wd.done();

  // Every failure after the temporary file was made removes it and takes its
  // bytes back from the progress total.
  auto discard = [&] {
    if (out) {
      out.reset();
      fs::remove(tmp);
    }
    if (got) add(-got);
  };

  if (!r) {
    discard();
    if (badStatus) return fail(httpErr(badStatus));
    if (fileErr) return fail(*fileErr);
    auto why = wd.reason();
    return fail(netErr(url, why ? *why : r.error()));
  }
  if (!out) return fail(httpErr(*r));  // no 200 head was seen
  auto closed = out->close();
  out.reset();
  if (!closed) {
    fs::remove(tmp);
    if (got) add(-got);
    return fail(localFileErr(closed.error()));
  }
  if ((!f.SHA1.empty() && !sameHex(sha.hexDigest(), f.SHA1)) || (f.Size > 0 && got != f.Size)) {
    fs::remove(tmp);
    if (got) add(-got);
    return fail(errVerify());
  }
  markSpeed(url, got, Clock::now() - t0);
  if (auto st = place(tmp, f.Path); !st) {
    if (got) add(-got);
    return fail(localFileErr(st.error()));
  }
  return {};
}

Status rangePart(const Context& ctx, const std::string& url, fs::OutFile& out, PieceBoard& board,
                 const PieceBoard::Range& range, const ProgressFn& add, SlowRule slow,
                 const std::function<bool()>& giveUp) {
  auto [c, cancel] = ctx.withCancel();
  Watchdog wd(cancel, slow, giveUp);
  http::Request req = http::Request::get(url);
  req.header("Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last));
  int badStatus = 0;
  bool noRange = false;
  // Once the range is here (or its back half went to another connection) the
  // transfer is stopped through the sink; the error that stop produces means
  // nothing.
  enum class PartEnd { Receiving, Complete } end = PartEnd::Receiving;
  std::optional<Error> fileErr;

  http::Sink sink;
  sink.head = [&](int status, const http::Headers&) -> Status {
    if (status == 200) {
      noRange = true;
      return fail(errNoRange());
    }
    if (status != 206) {
      badStatus = status;
      return fail(httpErr(status));
    }
    return {};
  };
  sink.body = [&](std::string_view piece) -> Status {
    auto [at, take] = board.claim(range.piece, static_cast<int64_t>(piece.size()));
    if (take == 0) {
      end = PartEnd::Complete;
      return fail("range complete");
    }
    wd.add(take);
    if (auto st = out.writeAt(at, piece.data(), static_cast<size_t>(take)); !st) {
      fileErr = localFileErr(st.error());
      return fail(*fileErr);
    }
    board.wrote(range.piece, take);
    add(take);
    if (static_cast<int64_t>(piece.size()) > take) {
      // More came than the range holds now; what it holds is here.
      end = PartEnd::Complete;
      return fail("range complete");
    }
    return {};
  };

  auto r = http::client().stream(c, req, sink);
  wd.done();
  if (!r && end != PartEnd::Complete) {
    if (noRange) return fail(errNoRange());
    if (badStatus) return fail(httpErr(badStatus));
    if (fileErr) return fail(*fileErr);
    auto why = wd.reason();
    return fail(netErr(url, why ? *why : r.error()));
  }
  if (!board.complete(range.piece)) return fail("分段数据不完整");
  return {};
}

namespace {

// Hashes the file's bytes as the written prefix grows, reading back each
// stretch soon after it was written (so from the page cache), until no
// connection is left. What remains at the end is only what the last ranges
// in flight brought.
class PrefixHasher {
 public:
  static constexpr int64_t kStep = 1 << 20;

  explicit PrefixHasher(const std::string& path) : path_(path), buf_(kStep / 4, '\0') {}

  // Runs until every connection of the board has left; false on a read error.
  bool run(PieceBoard& board, const Context& ctx) {
    for (;;) {
      auto [upTo, running] = board.waitPrefix(hashed_ + kStep);
      if (ctx.done()) return true;  // the transfer failed; the hash does not matter
      if (upTo > hashed_ && !hashUpTo(upTo)) return false;
      if (!running) return true;
    }
  }
  int64_t hashed() const { return hashed_; }
  std::string hexDigest() { return sha_.hexDigest(); }

 private:
  bool hashUpTo(int64_t upTo) {
    if (!in_) {
      auto opened = fs::InFile::open(path_);
      if (!opened) return false;
      in_.emplace(std::move(*opened));
    }
    while (hashed_ < upTo) {
      size_t n = std::min(buf_.size(), static_cast<size_t>(upTo - hashed_));
      if (!in_->readAt(hashed_, buf_.data(), n)) return false;
      sha_.update(buf_.data(), n);
      hashed_ += static_cast<int64_t>(n);
    }
    return true;
  }

  std::string path_;
  std::optional<fs::InFile> in_;
  std::string buf_;  // a quarter of a step, so several ranged files at once stay small
  crypto::Sha1 sha_;
  int64_t hashed_ = 0;
};

}  // namespace

Status fetchRanged(const Context& ctx, const File& f, const std::string& url, const ProgressFn& add,
                   SlowRule slow, int parallel, const std::function<bool()>& giveUp, int parts,
                   OpenRanges* open) {
  std::string tmp = f.Path + ".part";
  auto created = fs::OutFile::create(tmp);
  if (!created) return fail(localFileErr(created.error()));
  fs::OutFile out = std::move(*created);
  if (auto st = out.resize(f.Size); !st) {
    (void)out.close();
    fs::remove(tmp);
    return fail(localFileErr(st.error()));
  }

  auto [shared, cancel] = ctx.withCancel();
  std::atomic<int64_t> got{0};
  std::mutex mu;
  std::optional<Error> firstErr;
  bool fallBack = false;
  ProgressFn partAdd = [&](int64_t n) {
    got.fetch_add(n);
    add(n);
  };
  // At most `parallel` connections take the ranges in file order, each the
  // next one when it is done, so a batch can count a ranged file's
  // connections against its limit. Idle workers of the batch may join as
  // further connections, each counted by the slot its worker holds.
  const auto ranges = staggered(rangePieces(f.Size, parts), parallel);
  PieceBoard board(ranges, kMinStealBytes);
  // One connection, already joined to the board: ranges until none is left
  // or one fails; returns how many it took.
  auto connect = [&]() -> int {
    int took = 0;
    while (auto range = board.take()) {
      ++took;
      auto st = rangePart(shared, url, out, board, *range, partAdd, slow, giveUp);
      if (st) continue;
      std::lock_guard lock(mu);
      if (!firstErr) {
        firstErr = st.error();
        fallBack = st.error().is(ErrorKind::NoRange);
        cancel();
      }
      break;
    }
    board.leave();
    return took;
  };
  size_t runners = std::clamp<size_t>(static_cast<size_t>(std::max(parallel, 1)), 1, ranges.size());
  std::vector<std::thread> connections;
  for (size_t r = 0; r < runners; ++r) board.join();
  for (size_t r = 0; r < runners; ++r) connections.emplace_back(connect);
  OpenRanges::Entry entry{&board, connect};
  if (open) open->open(entry);
  PrefixHasher hasher(tmp);
  bool hashedOk = f.SHA1.empty() || hasher.run(board, shared);
  for (auto& t : connections) t.join();
  // No worker is inside the board after this, so the file can be closed.
  if (open) open->close(entry);
  (void)out.close();

  auto discard = [&] {
    fs::remove(tmp);
    if (int64_t n = got.load()) add(-n);
  };
  if (firstErr) {
    discard();
    if (fallBack) return fetchFrom(ctx, f, url, add, SlowRule::Off);
    return fail(*firstErr);
  }
  if (!f.SHA1.empty()) {
    if (!hashedOk || hasher.hashed() != f.Size || !sameHex(hasher.hexDigest(), f.SHA1)) {
      discard();
      return fail(errVerify());
    }
  }
  if (auto st = place(tmp, f.Path); !st) {
    if (int64_t n = got.load()) add(-n);
    return fail(localFileErr(st.error()));
  }
  return {};
}

namespace {

// What the racing thread shares with the race's alarm and its second source.
struct HedgeRace : std::enable_shared_from_this<HedgeRace> {
  std::mutex mu;
  bool closed = false;  // the racing thread is leaving: start nothing more
  bool started2 = false;
  bool hedgedForSpeed = false;
  bool reported = false;       // the first source was reported crawling
  bool both = false;           // the second runs beside the first until its look
  bool secondStopped = false;  // ... which found the first fast
  Context::CancelFn stopSecond;
  std::atomic<int64_t> got1{0};
  // When the first source's first piece came (steady-clock nanoseconds; 0
  // until then) and its size, written once before the time is.
  std::atomic<int64_t> firstPieceAt{0};
  int64_t firstPiece = 0;
  Mailbox<Status> second;        // the second source's result
  std::function<void()> launch;  // runs the second source on a pooled thread

  // Under mu.
  void startSecond(bool forSpeed) {
    if (closed || started2) return;
    started2 = true;
    hedgedForSpeed = forSpeed;
    launch();
  }
};

}  // namespace

// The first source runs on the caller's thread: most races end with it, and
// handing every transfer to another thread cost more CPU than two sources
// saved. An alarm watches it (the hedge delay, then a look every 125 ms) and
// starts the second on a pooled thread; a failed first runs the second here.
Status hedged(const Context& ctx, const File& f, const std::string& url1, const std::string& url2,
              const ProgressFn& add, LinkGauge* gauge, bool both) {
  auto [race, cancelRace] = ctx.withCancel();
  auto r = std::make_shared<HedgeRace>();
  // Only a second started beside the first is ever stopped on its own.
  Context race2 = race;
  if (both) std::tie(race2, r->stopSecond) = race.withCancel();
  // `f` and `add` stay valid for the second source: this function waits for
  // its result before it returns.
  r->launch = [rp = r.get(), &f, &add, race2, url2, gauge, cancelRace] {
    TaskThreads::instance().run(
        [r = rp->shared_from_this(), &f, &add, race2, url2, gauge, cancelRace] {
          Status st = fetchFrom(race2, f, url2, add, SlowRule::Off, gauge);
          // The first success ends the other transfer; this one is over.
          if (st) cancelRace();
          r->second.push(std::move(st));
        });
  };

  const auto t0 = Clock::now();
  // Until the second source runs the first is looked at: a transfer still
  // crawling when its look is up (see crawlLook) is reported, and once the
  // batch's reports have put the source behind the second starts at once.
  // The alarm outlives this function only to find the race closed.
  // With both sources running only the first's look is left to settle.
  std::optional<Clock::time_point> hedgeAt;
  if (!both) hedgeAt = t0 + kFileHedgeDelay;
  auto watch = [r, size = f.Size, url1, url2, t0, hedgeAt,
                nextLook = t0 + kCrawlLookMin]() mutable -> std::optional<Clock::time_point> {
    std::lock_guard lock(r->mu);
    if (r->closed || (r->started2 && !r->both)) return std::nullopt;
    auto now = Clock::now();
    if (hedgeAt && now >= *hedgeAt) {
      hedgeAt.reset();
      if (size == 0 || r->got1.load() < std::min(size / 2, kHedgeProgressLimit)) {
        r->startSecond(true);
        return std::nullopt;
      }
    }
    if (now >= nextLook) {
      nextLook = now + (r->both ? kCrawlLookMin : kCrawlCheck);
      if (int64_t firstAt = r->firstPieceAt.load(); !r->reported && firstAt) {
        // The bytes after the first piece, over the time since it came.
        auto firstPiece = Clock::time_point(std::chrono::nanoseconds(firstAt));
        auto look = crawlLook(firstPiece - t0);
        int64_t since = steadyNanos() - firstAt;
        if (since < std::chrono::nanoseconds(look).count()) {
          // Judged when the look is up, not a tick later.
          nextLook = std::min(nextLook, firstPiece + look);
        } else if ((r->got1.load() - r->firstPiece) * 1000000000 < kSlowSpeed * since) {
          r->reported = true;
          raceBook().crawling(url1, url2);
          if (r->both) return std::nullopt;
        } else if (r->both) {
          // The first sends fast: it keeps the file.
          raceBook().sentFast(url1);
          r->secondStopped = true;
          r->stopSecond();
          return std::nullopt;
        }
      }
      if (r->both) return nextLook;
      if (raceBook().behind(url1) && !raceBook().behind(url2)) {
        r->startSecond(true);
        return std::nullopt;
      }
    }
    return hedgeAt ? std::min(*hedgeAt, nextLook) : nextLook;
  };
  if (both) {
    std::lock_guard lock(r->mu);
    r->both = true;
    r->startSecond(false);
  }
  uint64_t alarm = AlarmClock::instance().set(t0 + kCrawlLookMin, std::move(watch));

  Status firstResult = fetchFrom(
      race, f, url1,
      [&](int64_t n) {
        if (n > 0 && r->firstPieceAt.load() == 0) {
          r->firstPiece = n;
          r->firstPieceAt.store(steadyNanos());
        }
        r->got1.fetch_add(n);
        add(n);
      },
      SlowRule::Off, gauge);

  // Closing and reading whether the second started are one step, so the
  // alarm cannot start it unseen.
  auto closeRace = [&] {
    std::lock_guard lock(r->mu);
    r->closed = true;
    return r->started2;
  };
  bool secondPending = false;  // started on a pooled thread, result not taken
  Status outcome = [&]() -> Status {
    if (ctx.done()) {
      secondPending = closeRace();
      return fail(*ctx.err());
    }
    if (firstResult) {
      secondPending = closeRace();
      // A win at a crawl is no win: the other source would have been done
      // long before. Files too small to judge say nothing.
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0);
      if (f.Size >= kRaceJudgeMinSize && ns.count() > 0) {
        if (f.Size * 1000000000 / ns.count() < kSlowSpeed) {
          raceBook().lostBySpeed(url1, url2);
        } else {
          raceBook().won(url1);
        }
      }
      return {};
    }
    bool runHere = false, forSpeed = false;
    {
      std::lock_guard lock(r->mu);
      runHere = !r->started2;
      r->started2 = true;
      r->both = false;  // the first has failed: no look is left to take
      forSpeed = r->hedgedForSpeed;
    }
    Status second;
    // When both fail, the error that came last is the answer.
    Error last = firstResult.error();
    if (runHere) {
      second = fetchFrom(race, f, url2, add, SlowRule::Off, gauge);
      if (!second) last = second.error();
    } else {
      std::optional<Status> got;
      bool failedBefore =
          r->second.wait(Context::background(), Clock::now(), got) == Wake::Result && !*got;
      if (!got && r->second.wait(ctx, std::nullopt, got) == Wake::Cancelled) {
        secondPending = true;
        return fail(*ctx.err());
      }
      second = std::move(*got);
      if (!second && !failedBefore) last = second.error();
      bool stopped = false;
      {
        std::lock_guard lock(r->mu);
        stopped = r->secondStopped;
      }
      // Stopped because the first looked fast, which has failed since.
      if (!second && stopped && !ctx.done()) {
        second = fetchFrom(race, f, url2, add, SlowRule::Off, gauge);
        if (!second) last = second.error();
      }
    }
    if (ctx.done() && !second) return fail(*ctx.err());
    if (second) {
      if (forSpeed) raceBook().lostBySpeed(url1, url2);
      return {};
    }
    return fail(std::move(last));
  }();
  closeRace();
  AlarmClock::instance().cancel(alarm);
  // The loser ends before we return, so its temporary file is gone and its
  // bytes are taken back.
  cancelRace();
  if (secondPending) {
    std::optional<Status> rest;
    r->second.wait(Context::background(), std::nullopt, rest);
  }
  return outcome;
}

// --- Race results ----------------------------------------------------------------------

namespace {
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}
}  // namespace

void RaceBook::won(std::string_view url) {
  std::lock_guard lock(mu_);
  losses_[host(url)] = Losses{.fastAt = nowNanos()};
}

void RaceBook::sentFast(std::string_view url) {
  std::lock_guard lock(mu_);
  losses_[host(url)].fastAt = nowNanos();
}

bool RaceBook::judged(std::string_view url) const {
  if (behind(url)) return true;
  std::lock_guard lock(mu_);
  auto it = losses_.find(host(url));
  return it != losses_.end() && it->second.fastAt != 0 &&
         nowNanos() - it->second.fastAt <= std::chrono::nanoseconds(kRaceMemory).count();
}

void RaceBook::crawling(std::string_view url, std::string_view other) {
  if (behind(other)) return;
  bool putBehind = false;
  {
    std::lock_guard lock(mu_);
    auto& l = losses_[host(url)];
    int64_t now = nowNanos();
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
  if (putBehind) wakeWatchers();
}

void RaceBook::lostBySpeed(std::string_view url, std::string_view other) {
  if (behind(other)) return;
  bool putBehind = false;
  {
    std::lock_guard lock(mu_);
    auto& l = losses_[host(url)];
    if (nowNanos() - l.last > std::chrono::nanoseconds(kRaceMemory).count()) l.count = 0;
    putBehind = ++l.count == kRaceLossesToReorder;
    l.last = nowNanos();
  }
  if (putBehind) wakeWatchers();
}

// Races and ranged parts look at the book on their own ticks; a source just
// put behind has every transfer on it waiting, so they look now.
void RaceBook::wakeWatchers() {
  AlarmClock::instance().wakeAll();
  WatchdogTicker::instance().poke();
}

bool RaceBook::behind(std::string_view url) const {
  std::lock_guard lock(mu_);
  auto it = losses_.find(host(url));
  return it != losses_.end() && it->second.count >= kRaceLossesToReorder &&
         nowNanos() - it->second.last <= std::chrono::nanoseconds(kRaceMemory).count();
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

RaceBook& raceBook() {
  static RaceBook* book = new RaceBook();  // lives for the process
  return *book;
}

Status fetch(const Context& ctx, const File& f, const ProgressFn& add, const FetchPlan& plan) {
  std::vector<std::string> candidates = Candidates(f.URL);
  raceBook().order(candidates);
  candidates.insert(candidates.end(), f.Alt.begin(), f.Alt.end());
  std::string parent = std::filesystem::path(f.Path).parent_path().string();
  if (!parent.empty()) QV_TRY_STATUS(fs::makeDirs(parent));

  std::optional<Error> last;
  for (int pass = 1; pass <= kPasses; ++pass) {
    size_t from = 0;
    // A large file fetched whole while nothing is known of the first source
    // starts on both: waiting for the batch's verdict on a crawling source
    // would leave the link idle for that file's share of the bytes.
    bool both = pass == 1 && candidates.size() >= 2 && f.Size > kRangedThreshold &&
                plan.parts <= 1 && !raceBook().judged(candidates[0]) &&
                !raceBook().behind(candidates[1]);
    if (pass == 1 && candidates.size() >= 2 && (f.Size <= kRangedThreshold || both)) {
      auto st = hedged(ctx, f, candidates[0], candidates[1], add, plan.gauge, both);
      if (st) return {};
      if (auto e = ctx.err()) return fail(*e);
      last = st.error();
      if (afterFailure(ctx, *last) == Next::Stop) break;
      from = 2;
    }
    // The slow rule applies on the first pass when another source could do
    // better, to ranged parts as to whole files: a crawling first source must
    // not hold a large file for minutes.
    SlowRule slow = pass == 1 && candidates.size() > 1 ? SlowRule::On : SlowRule::Off;
    for (size_t i = from; i < candidates.size(); ++i) {
      const std::string& u = candidates[i];
      // A large file on a source that has since shown itself crawling gives
      // up at once rather than after the slow rule's 6 s, as long as the
      // other source has not crawled too: its ranges, or its one transfer
      // when it comes whole.
      std::function<bool()> giveUp;
      if (slow == SlowRule::On && i < 2) {
        giveUp = [u, other = candidates[1 - i]] {
          return raceBook().behind(u) && !raceBook().behind(other);
        };
      }
      Status st =
          f.Size > kRangedThreshold && plan.parts > 1
              ? fetchRanged(ctx, f, u, add, slow, plan.connections, giveUp, plan.parts, plan.open)
              : fetchFrom(ctx, f, u, add, slow, plan.gauge, giveUp);
      if (st) {
        markOK(u);
        return {};
      }
      if (auto e = ctx.err()) return fail(*e);
      last = st.error();
      Next next = afterFailure(ctx, *last);
      if (next == Next::Stop) break;
      if (next == Next::NextSource) markFail(u);
      if (last->is(ErrorKind::TooSlow) && candidates.size() > 1) {
        raceBook().lostBySpeed(u, candidates[i == 0 ? 1 : 0]);
      }
    }
    if (afterFailure(ctx, *last) == Next::Stop) break;
    // A pause before the next pass over the sources; none after the last.
    if (pass < kPasses && !ctx.sleepFor(pass * kPassPause)) return fail(*ctx.err());
  }
  if (auto e = ctx.err()) return fail(*e);
  std::string name = std::filesystem::path(f.Path).filename().string();
  return fail(Error::wrap("下载失败 " + name + "：", *last));
}

// --- Batch ------------------------------------------------------------------------------

HandOut::HandOut(std::vector<const File*> largestFirst) : files_(std::move(largestFirst)) {
  back_ = files_.size();
  for (const File* f : files_) totalBytes_ += std::max<int64_t>(f->Size, 0);
}

const File* HandOut::take() {
  std::lock_guard lock(mu_);
  if (front_ >= back_) return nullptr;
  // bytesOut / totalBytes <= filesOut / files, without division.
  bool large = static_cast<__int128>(bytesOut_) * static_cast<__int128>(files_.size()) <=
               static_cast<__int128>(filesOut_) * static_cast<__int128>(totalBytes_);
  const File* f = large ? files_[front_++] : files_[--back_];
  bytesOut_ += std::max<int64_t>(f->Size, 0);
  ++filesOut_;
  return f;
}

size_t HandOut::left() {
  std::lock_guard lock(mu_);
  return back_ - front_;
}

namespace {

// Batch's transfer slots. A counting semaphore would do, but the standard
// library's spins and yields before it sleeps, and with a batch's workers
// queueing behind ranged files that spinning cost more CPU than the waits it
// saved; this one sleeps at once.
class Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release(int n = 1) {
    {
      std::lock_guard lock(mu_);
      free_ += n;
    }
    if (n == 1) {
      cv_.notify_one();
    } else {
      cv_.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace

int batchWorkers(int workers, size_t files) {
  size_t n = workers < 1 ? kDefaultWorkers : static_cast<size_t>(workers);
  return static_cast<int>(std::min(n, files));
}

Status Batch(const Context& ctx, const std::string& label, const std::vector<File>& files,
             int workers, const Reporter& report) {
  std::vector<const File*> todo = missingFiles(files, platform::host());
  if (todo.empty()) return {};
  ensureProbe(ctx);
  // The network thread starts before the workers: left to the first of them,
  // its start would queue behind the start of all the others.
  http::client();
  std::stable_sort(todo.begin(), todo.end(),
                   [](const File* a, const File* b) { return a->Size > b->Size; });

  auto [c, cancel] = ctx.withCancel();
  std::atomic<int64_t> bytes{0};
  std::atomic<int> done{0};
  std::once_flag firstOnce;
  std::optional<Error> firstErr;
  const int total = static_cast<int>(todo.size());

  // The reporter: every 150 ms a sample; the speed over the last 2 s.
  std::mutex repMu;
  std::condition_variable repCv;
  bool repStop = false;
  std::thread reporter;
  if (report) {
    reporter = std::thread([&] {
      std::deque<std::pair<Clock::time_point, int64_t>> window;
      std::unique_lock lock(repMu);
      for (;;) {
        if (repCv.wait_for(lock, kReportTick, [&] { return repStop; })) return;
        auto now = Clock::now();
        int64_t b = bytes.load();
        window.emplace_back(now, b);
        while (window.size() > 1 && now - window.front().first > 2s) window.pop_front();
        auto span = std::chrono::duration<double>(now - window.front().first).count();
        int64_t speed = span > 0.3 ? static_cast<int64_t>((b - window.front().second) / span) : 0;
        lock.unlock();
        report(Progress{label, done.load(), total, b, speed});
        lock.lock();
      }
    });
  }

  // Hand-out. The list (largest first) is taken from both ends so that the
  // share of the batch's bytes handed out stays level with the share of its
  // files: a large file goes next while the bytes lag behind the file count,
  // else the smallest file left. Bandwidth-bound work (large files) and
  // latency-bound work (small ones) then run side by side from the first
  // second to the last, and neither is left to a tail in which the link idles
  // or the request slots do.
  HandOut handOut(todo);
  LinkGauge gauge(bytes);
  OpenRanges openRanges;

  // Threads bounds the transfers at once, ranged parts included: a worker
  // holds one slot per connection it uses, a ranged file up to six. Several
  // slots are gathered one by one under a lock, so two ranged files can never
  // each hold a part of the slots and wait for the other. (A hedge's second
  // source is not counted: it starts after 2 s of crawling or a failure, or
  // at once for a large file fetched whole while nothing is known of the
  // first source, and it ends when the race is settled.)
  // The slots are the whole setting even when fewer files than slots are
  // left: a single large file may then use its six connections. A worker
  // that finds no file left joins a ranged file still under way as one more
  // of its connections, holding one slot while it does.
  int n = batchWorkers(workers, todo.size());
  const int slotCount = batchWorkers(workers, SIZE_MAX);
  Slots slots(slotCount);
  std::mutex gatherMu;

  std::vector<std::thread> pool;
  for (int i = 0; i < n; ++i) {
    pool.emplace_back([&, c, cancel] {
      ProgressFn add = [&bytes](int64_t d) { bytes.fetch_add(d); };
      while (!c.done()) {
        const File* f = handOut.take();
        if (!f) break;
        int parts = gauge.partsFor(f->Size, kRangedParts);
        // Before the link is measured a large file would take six
        // connections. While at least as many files wait as there are slots,
        // every slot has work of its own, so the extra ranges would only add
        // answer waits to the first round and keep files out of it.
        if (parts > 1 && !gauge.judges() && handOut.left() >= static_cast<size_t>(slotCount)) {
          parts = 1;
        }
        int need = parts > 1 ? std::min(parts, slotCount) : 1;
        if (need == 1) {
          slots.acquire();
        } else {
          std::lock_guard gather(gatherMu);
          for (int k = 0; k < need; ++k) slots.acquire();
        }
        auto st = fetch(c, *f, add, FetchPlan{parts, need, &gauge, &openRanges});
        slots.release(need);
        if (!st && !c.done()) {
          std::call_once(firstOnce, [&] {
            firstErr = st.error();
            cancel();
          });
        }
        done.fetch_add(1);
      }
      // Nothing left to hand out. A failure of a joined range fails that
      // transfer, whose own worker reports it; the file is not ours to count.
      for (bool helped = true; helped && !c.done();) {
        slots.acquire();
        helped = openRanges.help();
        slots.release();
      }
    });
  }
  for (auto& t : pool) t.join();

  if (report) {
    {
      std::lock_guard lock(repMu);
      repStop = true;
    }
    repCv.notify_all();
    reporter.join();
    report(Progress{label, done.load(), total, bytes.load(), 0});
  }
  cancel();
  if (firstErr) return fail(*firstErr);
  if (auto e = ctx.err()) return fail(*e);
  return {};
}

}  // namespace qv::dl
