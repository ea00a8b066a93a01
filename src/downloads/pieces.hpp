#pragma once
// The byte ranges of one ranged download and which connection receives
// which. Connections take ranges in file order, so the written bytes grow as
// one prefix from the start (with a few ranges in flight beyond it) and the
// file can be hashed while the rest arrives instead of in one read at the
// end. A connection that finds no range left takes the back half of the
// range with the most bytes still to come; that range's own connection stops
// at the new end, so every connection stays busy to the last byte and no
// byte is ever received twice.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv::dl {

class PieceBoard {
 public:
  struct Piece;
  struct Range {
    Piece* piece = nullptr;
    int64_t first = 0, last = 0;  // inclusive, as asked for; the end may move earlier
  };

  // `ranges` cover the file from byte 0 in order, without gaps. A range still
  // being received is split for an idle connection only when both halves
  // would hold at least `minSteal` bytes.
  PieceBoard(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t minSteal);

  // The next range for a connection: the first one nobody has taken, else the
  // back half of the one with the most bytes still to come; none when nothing
  // left is worth another request.
  std::optional<Range> take();
  // Claims up to `n` bytes of the range at its current position and returns
  // their offset and count. The count is 0 once the range is complete, which
  // may be before its asked-for end when another connection took its back half.
  std::pair<int64_t, int64_t> claim(Piece* p, int64_t n);
  // Records that the bytes claimed last are written.
  void wrote(Piece* p, int64_t n);
  bool complete(const Piece* p) const;

  // Connections announce their start and end, so a waiter knows when no more
  // bytes can come.
  void join();
  void leave();
  // A late connection (an idle worker of the batch) joins only while the
  // board's own connections still run: once none is left, the file is being
  // checked and closed, and nothing may write to it.
  bool joinIfRunning();
  // The bytes a connection joining now would receive: the first range nobody
  // has taken, else the back half that take() would split off; 0 when
  // nothing left is worth another request.
  int64_t spare() const;
  // Waits until the bytes written from the start reach `target` or no
  // connection is left; returns that prefix and whether connections remain.
  std::pair<int64_t, bool> waitPrefix(int64_t target);

 private:
  // Under mu_:
  void advanceFrontier();
  Piece* untaken() const;
  // The range with the most bytes still to come and that count, when its
  // back half is worth a connection of its own.
  std::pair<Piece*, int64_t> victim() const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, Piece*> byFirst_;
  std::vector<std::unique_ptr<Piece>> owned_;
  Piece* frontier_ = nullptr;  // the first range not yet fully written
  int64_t prefix_ = 0;
  int64_t end_ = 0;
  int64_t minSteal_;
  int running_ = 0;
  int64_t notifyAt_ = 0;  // the prefix a waiter waits for
};

struct PieceBoard::Piece {
  int64_t first = 0, last = 0;  // inclusive; `last` moves earlier when the back half is taken
  int64_t claimed = 0;          // the next byte to claim
  int64_t written = 0;          // the next byte to be written
  bool taken = false;
};

}  // namespace qv::dl
