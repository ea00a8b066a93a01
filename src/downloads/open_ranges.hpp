#pragma once
// The ranged downloads a batch has under way, open to its idle workers. Near
// the end of a batch, when no file is left to hand out, a worker that would
// otherwise stop joins the transfer with the most bytes still to take as one
// more connection on its board: it takes the next range nobody has, or the
// back half of the busiest one, exactly as the transfer's own connections do.
// The board hands out every byte once, and the transfer hashes and checks the
// whole file before it places it, whoever received the bytes.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qv::dl {

class PieceBoard;

class OpenRanges {
 public:
  // One ranged transfer in progress. It lives in the transfer's own frame,
  // which close() keeps alive until no worker is inside `connect`.
  struct Entry {
    PieceBoard* board = nullptr;
    // Runs one more connection on the board (already joined) until no range
    // is left for it, then leaves the board; returns the ranges it took.
    std::function<int()> connect;
    int helpers = 0;  // workers inside `connect`, under the OpenRanges lock
  };

  void open(Entry& e);
  // Withdraws the entry and waits until every worker that joined it is gone.
  void close(Entry& e);
  // Lends the calling worker to the open transfer with the most bytes still
  // to take; returns whether it received any range. The caller holds one of
  // the batch's transfer slots for the duration.
  bool help();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry*> open_;
};

}  // namespace qv::dl
