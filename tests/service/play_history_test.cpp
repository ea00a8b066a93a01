// The play history behind the home page's chart and launch-time card.
#include "service/play_history.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace qv {
namespace {

class PlayHistoryTest : public testing::SandboxedTest {
 protected:
  // Noon of a fixed local day, and the local time some days and hours off it.
  std::time_t at(int daysBack, int hour = 12) const {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 31 - daysBack;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }
};

TEST_F(PlayHistoryTest, ThirtyDaysEndingTodayAndTheMedianOfShownWindows) {
  PlayHistory history(sandbox.path());
  struct Played {
    int daysBack, hour;
    int64_t seconds, ms;
  } sessions[] = {
      {0, 9, 600, 4000},   {0, 23, 60, 0},  // no window: left out of the median
      {1, 0, 120, 2000},   {29, 12, 30, 6000},
      {30, 12, 999, 1000},  // before the 30 days; still counts for the median
  };
  for (const auto& s : sessions)
    ASSERT_TRUE(history.record({at(s.daysBack, s.hour), s.seconds, s.ms}));

  auto summary = history.summary(at(0, 18));
  const auto& days = summary["days"];
  ASSERT_EQ(days.size(), 30u);
  EXPECT_EQ(days[29]["day"], "2026-12-31");
  EXPECT_EQ(days[29]["seconds"], 660);
  EXPECT_EQ(days[28]["day"], "2026-12-30");
  EXPECT_EQ(days[28]["seconds"], 120);
  EXPECT_EQ(days[0]["day"], "2026-12-02");
  EXPECT_EQ(days[0]["seconds"], 30);
  int64_t total = 0;
  for (const auto& d : days) total += d["seconds"].get<int64_t>();
  EXPECT_EQ(total, 810);
  EXPECT_EQ(summary["medianMs"], 3000);  // 1000, 2000, 4000, 6000
}

TEST_F(PlayHistoryTest, EmptyOrDamagedHistoryAndTheCap) {
  PlayHistory history(sandbox.path());
  EXPECT_EQ(history.summary(at(0))["medianMs"], 0);
  sandbox.write("history.json", "{\"sessions\":[{\"start\":\"x\"},7,{\"start\":1,\"played\":-5}]}");
  EXPECT_EQ(history.summary(at(0))["days"][29]["seconds"], 0);
  for (size_t i = 0; i < kMaxSessions + 5; ++i)
    ASSERT_TRUE(history.record({at(0), 1, static_cast<int64_t>(i + 1)}));
  auto summary = history.summary(at(0));
  EXPECT_EQ(summary["days"][29]["seconds"], static_cast<int64_t>(kMaxSessions));
  // The oldest five went: the times kept are 6 .. 1005.
  EXPECT_EQ(summary["medianMs"], 505);  // (505 + 506) / 2 in whole milliseconds
}

}  // namespace
}  // namespace qv
