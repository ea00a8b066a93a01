// A large file in byte ranges over several connections, hashed as its
// written prefix grows.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "downloads/network.hpp"
#include "downloads/open_ranges.hpp"
#include "downloads/pieces.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/http_client.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

Status rangePart(const Context& ctx, const std::string& url, fs::OutFile& out, PieceBoard& board,
                 const PieceBoard::Range& range, const ProgressFn& add, SlowRule slow,
                 const std::function<bool()>& giveUp) {
  auto [c, cancel] = ctx.withCancel();
  Watchdog wd(network(ctx).watchdogs(), cancel, slow, giveUp);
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
  auto created = freshTemp(tmp);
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

}  // namespace qv::dl
