/*
 * Appends play sessions to a JSON file and condenses them into daily totals and a median start
 * time. Nothing is cached: both public methods read the file again through readSessions and take
 * the same mutex. Recording holds it across read, trim and rewrite, while the summary holds it
 * just for the read and computes on its own copy.
 */
#include "service/play_history.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/path.hpp"
#include "files/routines.hpp"

namespace qv {

namespace {

std::string historyFile(const std::string& dataDir) { return path::join(dataDir, "history.json"); }

// A file that is absent or has the wrong shape gives an empty list, not an error. Callers hold
// mu_.
std::vector<PlaySession> readSessions(const std::string& dataDir) {
  std::vector<PlaySession> out;
  auto doc = readJSON(historyFile(dataDir), kDataFileCap);
  if (!doc || !doc->is_object()) return out;
  auto list = doc->find("sessions");
  if (list == doc->end() || !list->is_array()) return out;
  for (const auto& s : *list) {
    if (!s.is_object()) continue;
    // A missing or non-integer value reads as 0. Without "start" the entry is therefore dropped
    // below, while one without "played" or "ms" is kept with 0.
    auto num = [&](const char* key) {
      auto it = s.find(key);
      return it != s.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
    };
    PlaySession p{num("start"), num("played"), num("ms")};
    if (p.start > 0 && p.played >= 0 && p.readyMs >= 0) out.push_back(p);
  }
  return out;
}

std::string dayOf(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

Status PlayHistory::record(const PlaySession& session) {
  const std::string& dataDir = dataDir_;
  std::lock_guard lock(mu_);
  std::vector<PlaySession> all = readSessions(dataDir);
  all.push_back(session);
  // With 1001 sessions, end - 1000 points at the second, so the oldest one goes.
  if (all.size() > kMaxSessions) all.erase(all.begin(), all.end() - kMaxSessions);
  json list = json::array();
  for (const auto& s : all)
    list.push_back(json{{"start", s.start}, {"played", s.played}, {"ms", s.readyMs}});
  return writeJSON(historyFile(dataDir), json{{"sessions", list}});
}

json PlayHistory::summary(std::time_t now) {
  std::vector<PlaySession> all;
  {
    std::lock_guard lock(mu_);
    all = readSessions(dataDir_);
  }
  // Days are named by the local calendar; stepping back from noon keeps a
  // change of daylight saving time from skipping or repeating a day.
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = 12;
  tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether daylight saving time applies at noon, which can differ from the
  // flag at `now`.
  tm.tm_isdst = -1;
  std::time_t noon = std::mktime(&tm);
  std::vector<std::string> days;
  for (int i = kHistoryDays - 1; i >= 0; --i) days.push_back(dayOf(noon - int64_t{i} * 86400));
  std::map<std::string, int64_t> seconds;
  std::vector<int64_t> ready;
  for (const auto& s : all) {
    seconds[dayOf(static_cast<std::time_t>(s.start))] += s.played;
    if (s.readyMs > 0) ready.push_back(s.readyMs);
  }
  json out = json::object();
  json list = json::array();
  // Sessions older than the window are in the map but not listed; indexing with a day without
  // games yields 0.
  for (const auto& d : days) list.push_back(json{{"day", d}, {"seconds", seconds[d]}});
  out["days"] = list;
  int64_t median = 0;
  if (!ready.empty()) {
    std::sort(ready.begin(), ready.end());
    size_t n = ready.size();
    // For 900, 1200, 5000 this takes index 1, 1200; for 800, 1000, 1300, 2000 it takes (1000 +
    // 1300) / 2 = 1150.
    median = n % 2 ? ready[n / 2] : (ready[n / 2 - 1] + ready[n / 2]) / 2;
  }
  out["medianMs"] = median;
  return out;
}

}  // namespace qv
