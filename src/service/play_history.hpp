#pragma once
// The launcher's record of past games, for the home page: when each game
// started, how long it was played and how long it took from the click to
// the game's window. Kept in the data folder's history.json, newest last,
// at most kMaxSessions long.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/error.hpp"

namespace qv {

inline constexpr size_t kMaxSessions = 1000;
inline constexpr int kHistoryDays = 30;

struct PlaySession {
  int64_t start = 0;    // Unix seconds
  int64_t played = 0;   // seconds
  int64_t readyMs = 0;  // click to window; 0 when the game never showed it
};

// The history of one data folder. The service owns one: a session is
// written while a summary may be read.
class PlayHistory {
 public:
  explicit PlayHistory(std::string dataDir) : dataDir_(std::move(dataDir)) {}

  Status record(const PlaySession& session);

  // "days": kHistoryDays objects {"day": "YYYY-MM-DD", "seconds": n}, oldest
  // first and ending today (local time; a game counts on the day it
  // started), and "medianMs": the median click-to-window time of the
  // sessions kept (0 when none showed a window).
  nlohmann::ordered_json summary(std::time_t now);

 private:
  const std::string dataDir_;
  std::mutex mu_;  // one writer at a time, and no read of a half-written file
};

}  // namespace qv
