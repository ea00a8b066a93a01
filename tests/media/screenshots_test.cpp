/*
 * Lists, names and opens the screenshots of a run folder. The listing tests fill a sandbox with
 * files of fixed ages and compare the names and order that come back. The opening tests use links,
 * a FIFO and a file at the size limit to show which entries openScreenshot turns down.
 * ScreenshotPath is tested on strings alone, and the error it gives for a bad name is the one
 * openScreenshot gives too.
 */
#include "media/screenshots.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/json_text.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

class ScreenshotsTest : public testing::SandboxedTest {
 protected:
  // A larger age means an older file, counted back from the fixed second 1700000000, so the order
  // never depends on how fast the files are written. The conversion is needed because the file
  // clock may count from another epoch than the system clock.
  void shot(const std::string& name, std::chrono::seconds age) {
    std::string p = sandbox.write("screenshots/" + name, "x");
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
  // This file and notes.txt share the newest time, so if either were accepted it would push
  // second.jpg away from index 1.
  shot("animated.webp", 0s);
  shot("notes.txt", 0s);
  // The folder gets the time of its creation, later than the pictures' times, and would sort first
  // if folders were listed.
  sandbox.mkdir("screenshots/folder.png");

  auto list = ListScreenshots(sandbox.path());
  // 203 pictures qualify and 120 are kept. NEWEST.PNG and second.jpg take two places, which leaves
  // 118 for the numbered ones: i = 0 to 117, so the last is 1117.
  ASSERT_EQ(list.size(), 120u);
  EXPECT_EQ(list[0], (Screenshot{"NEWEST.PNG", 1700000000}));
  EXPECT_EQ(list[1], (Screenshot{"second.jpg", 1699999999}));
  EXPECT_EQ(list[2].File, "2024-01-01_1000.png");
  EXPECT_EQ(list[119].File, "2024-01-01_1117.png");
  for (const auto& s : list) EXPECT_NE(s.File, "OLDEST.JPEG");
  EXPECT_EQ(encodeJSON(json(list[0])), R"({"file":"NEWEST.PNG","time":1700000000})");
}

// A picture name planted as a link out of the run folder (or as a FIFO) is
// neither listed nor opened; a link between the run folder's own files is.
TEST_F(ScreenshotsTest, OnlyRegularFilesInsideTheRunFolder) {
  qv::testing::TempDir outside;
  outside.write("secret.png", "secret");
  shot("real.png", 5s);
  sandbox.write("shared/kept.png", "kept");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink("/etc/passwd", sandbox.file("screenshots/x.png")));
  ASSERT_TRUE(
      qv::testing::makeSymlink(outside.file("secret.png"), sandbox.file("screenshots/o.png")));
  // Two steps up from screenshots leave the run folder. The target need not exist for the link to
  // be refused.
  ASSERT_TRUE(qv::testing::makeSymlink("../../outside.png", sandbox.file("screenshots/up.png")));
  ASSERT_TRUE(qv::testing::makeSymlink("../shared/kept.png", sandbox.file("screenshots/in.png")));
  QV_MAKE_FIFO_OR_SKIP(sandbox.file("screenshots/fifo.png"));

  std::vector<std::string> listed;
  for (const auto& s : ListScreenshots(sandbox.path())) listed.push_back(s.File);
  // Sorted by name because this test is about which files are listed, not about their times.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"in.png", "real.png"}));

  for (const char* name : {"x.png", "o.png", "up.png", "fifo.png", "missing.png"})
    EXPECT_FALSE(openScreenshot(sandbox.path(), name)) << name;
  auto in = openScreenshot(sandbox.path(), "in.png");
  ASSERT_TRUE(in);
  EXPECT_EQ(*in->readAll(), "kept");
  EXPECT_EQ(openScreenshot(sandbox.path(), "../x.png").error().text(), "非法文件名");
}

TEST_F(ScreenshotsTest, OversizedScreenshotIsNotRead) {
  std::string p = sandbox.write("screenshots/huge.png", "x");
  // The limit is inclusive: one byte more is refused, and exactly kMaxScreenshotBytes, tried
  // below, still opens.
  std::filesystem::resize_file(p, kMaxScreenshotBytes + 1);  // sparse: no disk spent
  auto huge = openScreenshot(sandbox.path(), "huge.png");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().text().find("文件太大"), std::string::npos);
  std::filesystem::resize_file(p, kMaxScreenshotBytes);
  EXPECT_TRUE(openScreenshot(sandbox.path(), "huge.png"));
}

// The last bad name is built with its length, 5 + 1 + 4 = 10, to keep the zero byte and what
// follows it. As a plain C string it would end at "a.png", which is a valid name.
TEST(ScreenshotPathTest, OnlyPlainNamesInsideTheFolder) {
  auto ok = ScreenshotPath("/games/run", "2024-01-01_10.00.00.png");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "/games/run/screenshots/2024-01-01_10.00.00.png");
  for (const std::string& bad :
       std::vector<std::string>{"../options.txt", "..", ".", "", "a\\b.png", "..\\..\\x.png",
                                "sub/a.png", "/etc/passwd", std::string("a.png\0.txt", 10)}) {
    auto got = ScreenshotPath("/games/run", bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), "非法文件名") << bad;
  }
}

}  // namespace
}  // namespace qv
