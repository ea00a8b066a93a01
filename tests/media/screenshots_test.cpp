/*
 * Checks the screenshot listing, which is filtered, sorted newest first and capped at 120, and the
 * path check that accepts only a plain file name. Files get fixed modification times, so the order
 * does not depend on when the test runs.
 */
#include "media/screenshots.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_text.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

class ScreenshotsTest : public testing::SandboxedTest {
 protected:
  void shot(const std::string& name, std::chrono::seconds age) {
    std::string p = sandbox.write("screenshots/" + name, "x");
    // A larger age means an older file; age 0 is exactly 1700000000.
    std::filesystem::last_write_time(
        p, std::chrono::file_clock::from_sys(
               std::chrono::sys_seconds(std::chrono::seconds(1700000000)) - age));
  }
};

TEST_F(ScreenshotsTest, ListsTheNewestPicturesOnly) {
  EXPECT_TRUE(ListScreenshots(sandbox.path()).empty());  // no folder
  for (int i = 0; i < 200; ++i)
    shot("2024-01-01_" + std::to_string(1000 + i) + ".png", std::chrono::seconds(i + 10));
  shot("OLDEST.JPEG", 100000s);
  shot("NEWEST.PNG", 0s);
  shot("second.jpg", 1s);
  shot("animated.webp", 0s);
  shot("notes.txt", 0s);
  sandbox.mkdir("screenshots/folder.png");

  auto list = ListScreenshots(sandbox.path());
  // Two named pictures lead the list, which leaves 118 places for the numbered ones: 1000 to 1117.
  // The WebP, the text file and the folder are missing despite being recent.
  ASSERT_EQ(list.size(), 120u);
  EXPECT_EQ(list[0], (Screenshot{"NEWEST.PNG", 1700000000}));
  EXPECT_EQ(list[1], (Screenshot{"second.jpg", 1699999999}));
  EXPECT_EQ(list[2].File, "2024-01-01_1000.png");
  EXPECT_EQ(list[119].File, "2024-01-01_1117.png");
  for (const auto& s : list) EXPECT_NE(s.File, "OLDEST.JPEG");
  EXPECT_EQ(encodeJSON(json(list[0])), R"({"file":"NEWEST.PNG","time":1700000000})");
}

TEST(ScreenshotPathTest, OnlyPlainNamesInsideTheFolder) {
  auto ok = ScreenshotPath("/games/run", "2024-01-01_10.00.00.png");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "/games/run/screenshots/2024-01-01_10.00.00.png");
  for (const std::string& bad :
       std::vector<std::string>{"../options.txt", "..", ".", "", "a\\b.png", "..\\..\\x.png",
                                "sub/a.png", "/etc/passwd", std::string("a.png\0.txt", 10)}) {
    // The last bad name holds a zero byte, kept by its explicit length of 10.
    auto got = ScreenshotPath("/games/run", bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "非法文件名") << bad;
  }
}

}  // namespace
}  // namespace qv
