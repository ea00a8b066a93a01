/*
 * Checks helpers that confine a relative path to a root, read and write JSON documents, replace a
 * file atomically and extract one zip entry. The path tests compare returned text. The others work
 * in a sandbox folder: a test prepares files, links or obstacles there, calls the helper and then
 * looks at what is on disk, so a failed or contested write is judged by what it leaves behind as
 * well as by its result.
 */
#include "files/routines.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/fs.hpp"

#include "core/json_text.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using qv::testing::SandboxedTest;

// Accepted paths come back joined to the root and normalised: "./a//b/" loses its dot, double
// slash and trailing slash. "a/.." is refused because it names the root itself, "/root/a" because
// it is absolute although it lies inside, and "..x" although it is no parent reference.
TEST(WithinTest, AcceptsOnlyPathsStrictlyInsideTheRoot) {
  struct Case {
    const char* rel;
    const char* want;  // nullptr: rejected
  } cases[] = {
      {"a/b.txt", "/root/a/b.txt"},
      {"a/../b", "/root/b"},
      {"./a//b/", "/root/a/b"},
      {"../x", nullptr},
      {"..x", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"", nullptr},
      {"a/..", nullptr},
      {"a/../../x", nullptr},
      {"/etc/passwd", nullptr},
      {"/root/a", nullptr},
  };
  for (const auto& c : cases) {
    auto got = within("/root", c.rel);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.rel;
      EXPECT_EQ(*got, c.want) << c.rel;
    } else {
      EXPECT_FALSE(got.has_value()) << c.rel << " -> " << got.value_or("");
    }
  }
  // A trailing slash on the root must not double the separator in the result.
  EXPECT_EQ(within("/root/", "a").value_or(""), "/root/a");
  // The working folder as the root, written "." or "".
  for (const char* root : {".", "", "./"}) {
    // With the working folder as root the result stays relative and gets no "./" in front.
    EXPECT_EQ(within(root, "a/b.txt").value_or(""), "a/b.txt") << root;
    EXPECT_EQ(within(root, "./a/../b").value_or(""), "b") << root;
    for (const char* bad : {"..", "../x", "..x", ".", "", "a/..", "/etc"})
      EXPECT_FALSE(within(root, bad).has_value()) << root << " " << bad;
  }
}

class FilesTest : public SandboxedTest {};

TEST_F(FilesTest, JsonRoundTripAndFailures) {
  std::string file = sandbox.file("deep/er/doc.json");
  ASSERT_TRUE(writeJSON(file, json{{"b", 1}, {"a", "<&>"}}).has_value());
  EXPECT_EQ(sandbox.read("deep/er/doc.json"),
            "{\n  \"b\": 1,\n  \"a\": \"\\u003c\\u0026\\u003e\"\n}");
  auto back = readJSON(file, kDataFileCap);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)["a"], "<&>");

  auto missing = readJSON(sandbox.file("nope.json"), kDataFileCap);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().isNotFound());
  sandbox.write("bad.json", "{");
  EXPECT_FALSE(readJSON(sandbox.file("bad.json"), kDataFileCap).has_value());
}

// A whole-file read of the data folder takes only a regular file within its
// cap and inside its folder; everything else fails at once with a clear text.
TEST_F(FilesTest, JsonReadRefusesWhatIsNoPlainFileOfItsFolder) {
  sandbox.write("outside/doc.json", R"({"v":"outside"})");
  sandbox.write("data/real.json", R"({"v":"real"})");
  // The text around the filler adds 8 bytes, so the file exceeds the cap by 8. It is valid JSON,
  // which leaves its size as the only ground for refusal.
  sandbox.write("data/big.json", "{\"v\":\"" + std::string(kDataFileCap, 'x') + "\"}");
  sandbox.mkdir("data/folder.json");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(
      qv::testing::makeSymlink(sandbox.file("outside/doc.json"), sandbox.file("data/abs.json")));
  // A relative link target is resolved from the link's own folder, data, so this one leads out of
  // it while "real.json" below stays inside.
  ASSERT_TRUE(qv::testing::makeSymlink("../outside/doc.json", sandbox.file("data/up.json")));
  ASSERT_TRUE(qv::testing::makeSymlink("real.json", sandbox.file("data/in.json")));
  struct Case {
    const char* name;
    const char* wantValue;  // nullptr: refused
    const char* wantText;   // a piece of the refusal
  } cases[] = {
      {"real.json", "real", ""},
      {"in.json", "real", ""},
      {"fifo.json", nullptr, "不是普通文件"},
      {"folder.json", nullptr, "不是普通文件"},
      {"big.json", nullptr, "文件太大"},
      {"abs.json", nullptr, "文件夹之外"},
      {"up.json", nullptr, "文件夹之外"},
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // reader that opened it that way would hang the test instead of failing it.
  QV_MAKE_FIFO_OR_SKIP(sandbox.file("data/fifo.json"));
  for (const auto& c : cases) {
    auto got = readJSON(sandbox.file("data/") + c.name, kDataFileCap);
    if (c.wantValue) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ((*got)["v"], c.wantValue) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().text().find(c.wantText), std::string::npos)
        << c.name << ": " << got.error().text();
  }
}

TEST_F(FilesTest, FailedWriteLeavesTheOldFile) {
  std::string file = sandbox.file("doc.json");
  ASSERT_TRUE(writeJSON(file, json{{"v", 1}}).has_value());
  // A folder where the temporary file should go makes the write fail.
  sandbox.mkdir("doc.json.tmp/x");
  EXPECT_FALSE(writeJSON(file, json{{"v", 2}}).has_value());
  // The first version must still be readable, so the failed write may not have touched the target.
  EXPECT_EQ((*readJSON(file, kDataFileCap))["v"], 1);
}

TEST_F(FilesTest, WritersOfOneFileAtOnceEachUseTheirOwnTemporaryFile) {
  std::string file = sandbox.file("game-20261215-101500.log");
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs. The names captured
    // by reference outlive the threads, which are joined below.
    writers.emplace_back([&, t] {
      // Each writer repeats a single letter, "a" to "d", so a file mixed from two writers would
      // show a second letter.
      std::string text(4096, static_cast<char>('a' + t));
      for (int i = 0; i < 100; ++i) {
        if (!fs::writeFileAtomic(file, text, 0644, fs::TempName::Unique)) ++failed;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed.load(), 0);
  std::string got = sandbox.read("game-20261215-101500.log");
  EXPECT_EQ(got, std::string(4096, got.at(0)));  // one writer's text, whole
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(sandbox.path()))
    ++entries;
  // Only the log itself may remain; a temporary file left by any of the 400 writes would raise the
  // count.
  EXPECT_EQ(entries, 1u);
}

TEST_F(FilesTest, UnzipOneWritesTheEntryAndMakesFolders) {
  std::string archive = sandbox.file("a.zip");
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  static const char content[] = "hello from the archive";
  // The size leaves out the literal's closing NUL, and the final 0 tells libzip not to free the
  // buffer. The data is read only when zip_close writes the archive, so it has to stay alive until
  // then.
  zip_source_t* src = zip_source_buffer(z, content, sizeof content - 1, 0);
  ASSERT_GE(zip_file_add(z, "dir/file.txt", src, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(z), 0);

  z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  // The old text has 37 characters and the entry 22, so a write that did not truncate would leave
  // 15 old ones at the end.
  sandbox.write("out/sub/file.txt", "older and longer content that must go");
  ASSERT_TRUE(unzipOne(z, 0, sandbox.file("out/sub/file.txt")).has_value());
  // The target path comes from the caller and not from the entry's name, dir/file.txt; its missing
  // folders are created.
  ASSERT_TRUE(unzipOne(z, 0, sandbox.file("new/deeper/file.txt")).has_value());
  zip_close(z);
  EXPECT_EQ(sandbox.read("out/sub/file.txt"), "hello from the archive");
  EXPECT_EQ(sandbox.read("new/deeper/file.txt"), "hello from the archive");
}

}  // namespace
}  // namespace qv
