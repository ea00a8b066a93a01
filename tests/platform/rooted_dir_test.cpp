// Files under a root that cannot be left: planted links, FIFOs, devices and
// oversized files, with the kernel's resolution and with our own walk.
#include "platform/rooted_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace qv::fs {
namespace {

namespace stdfs = std::filesystem;

class RootedDirTest : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    sandbox.write("outside/secret.txt", "secret");
    sandbox.mkdir("outside/folder");
    sandbox.write("outside/folder/canary.txt", "canary");
    sandbox.write("root/a/file.txt", "hello");
    sandbox.mkdir("root/b");
    link("/etc/passwd", "root/abs_passwd");
    link(sandbox.file("outside/secret.txt"), "root/abs_file");
    link(sandbox.file("outside/folder"), "root/abs_dir");
    link("../outside/secret.txt", "root/up_file");
    link("../../outside/folder", "root/b/up_dir");
    link("a/file.txt", "root/in_file");
    link("../a", "root/b/in_dir");
    link(sandbox.file("root/a/file.txt"), "root/abs_inside");
    link("/dev/zero", "root/zero");
    link("missing", "root/dangling");
    ASSERT_EQ(::mkfifo(sandbox.file("root/fifo").c_str(), 0644), 0);
  }

  void link(const std::string& target, const std::string& at) {
    stdfs::create_symlink(target, sandbox.file(at));
  }

  RootedDir root() {
    auto r = RootedDir::open(sandbox.file("root"), GetParam());
    EXPECT_TRUE(r) << r.error().text();
    return std::move(*r);
  }

  qv::testing::TempDir sandbox;
};

// Relative links that stay inside are followed; everything that leaves the
// root (absolute links, even to a file inside, and ".." past the root) is refused.
TEST_P(RootedDirTest, ReadsOnlyWhatResolvesInside) {
  struct Case {
    std::string rel;
    bool readable;
  } cases[] = {
      {"a/file.txt", true},
      {"in_file", true},
      {"b/in_dir/file.txt", true},
      {"b/../a/file.txt", true},
      {"abs_passwd", false},
      {"abs_file", false},
      {"abs_dir/canary.txt", false},
      {"up_file", false},
      {"b/up_dir/canary.txt", false},
      {"abs_inside", false},
      {"../outside/secret.txt", false},
      {sandbox.file("outside/secret.txt"), false},
      {"a/../../outside/secret.txt", false},
      {"dangling", false},
  };
  RootedDir r = root();
  for (const auto& c : cases) {
    auto got = r.readFile(c.rel, 1 << 20);
    EXPECT_EQ(got.has_value(), c.readable) << c.rel;
    if (got) {
      EXPECT_EQ(*got, "hello") << c.rel;
    }
    EXPECT_EQ(r.exists(c.rel), c.readable) << c.rel;
  }
  EXPECT_TRUE(r.readFile("up_file", 100).error().isNotFound());
}

TEST_P(RootedDirTest, RefusesWhatIsNoRegularFileAtOnce) {
  RootedDir r = root();
  // A FIFO without a writer would block a plain open for good.
  auto fifo = r.readFile("fifo", 1 << 20);
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().text().find("不是普通文件"), std::string::npos);
  EXPECT_FALSE(r.readFile("zero", 1 << 20));
  EXPECT_FALSE(r.readFile("a", 1 << 20));         // a folder
  EXPECT_FALSE(r.readFile("b/in_dir", 1 << 20));  // a link to a folder

  auto big = r.readFile("a/file.txt", 4);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("文件太大"), std::string::npos);
  EXPECT_TRUE(r.readFile("a/file.txt", 5));
  // The kernel's own files are refused as links out or as devices.
  auto dev = RootedDir::open("/dev", GetParam());
  ASSERT_TRUE(dev);
  EXPECT_FALSE(dev->readFile("zero", 1 << 20));
}

TEST_P(RootedDirTest, ListingLeavesOutLinksThatLeadOut) {
  RootedDir r = root();
  std::vector<std::string> names;
  for (const auto& e : r.list()) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "fifo", "in_file"}));
  auto b = r.list("b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].name, "in_dir");
  EXPECT_EQ(b[0].type, EntryType::Dir);
  EXPECT_TRUE(r.list("abs_dir").empty());
  EXPECT_FALSE(r.dir("abs_dir"));
  EXPECT_FALSE(r.dir("b/up_dir"));
  EXPECT_TRUE(r.dir("b/in_dir"));
}

TEST_P(RootedDirTest, ChangesNeverReachThroughALink) {
  RootedDir r = root();
  // Removing a link removes the link, not its target.
  EXPECT_TRUE(r.remove("abs_file"));
  EXPECT_TRUE(r.removeTree("abs_dir"));
  EXPECT_FALSE(stdfs::is_symlink(sandbox.file("root/abs_file")));
  EXPECT_EQ(sandbox.read("outside/secret.txt"), "secret");
  EXPECT_EQ(sandbox.read("outside/folder/canary.txt"), "canary");
  // Paths through a link out touch nothing.
  EXPECT_FALSE(r.remove("b/up_dir/canary.txt"));
  EXPECT_FALSE(r.rename("b/up_dir/canary.txt", "b/up_dir/canary.txt.disabled"));
  EXPECT_FALSE(r.writeFile("b/up_dir/new.txt", "x"));
  EXPECT_FALSE(r.makeDirs("b/up_dir/sub"));
  EXPECT_EQ(sandbox.read("outside/folder/canary.txt"), "canary");
  EXPECT_FALSE(stdfs::exists(sandbox.file("outside/folder/new.txt")));
  EXPECT_FALSE(stdfs::exists(sandbox.file("outside/folder/sub")));
  // Writing over a link replaces the link; a link planted on the temporary
  // name is not written through either.
  link(sandbox.file("outside/secret.txt"), "root/a/planted.tmp");
  EXPECT_TRUE(r.writeFile("up_file", "mine"));
  EXPECT_TRUE(r.writeFile("a/planted", "mine"));
  EXPECT_EQ(sandbox.read("outside/secret.txt"), "secret");
  EXPECT_EQ(sandbox.read("root/up_file"), "mine");
  EXPECT_FALSE(stdfs::exists(sandbox.file("root/a/planted.tmp")));
  // A tree removed with a link to outside inside it leaves the outside alone.
  link(sandbox.file("outside/folder"), "root/a/out");
  EXPECT_TRUE(r.removeTree("a"));
  EXPECT_FALSE(stdfs::exists(sandbox.file("root/a")));
  EXPECT_EQ(sandbox.read("outside/folder/canary.txt"), "canary");
  EXPECT_TRUE(r.removeTree("a"));  // already gone
}

TEST_P(RootedDirTest, WalkReportsLinksWithoutFollowing) {
  sandbox.write("root/a/deep/x.bin", "xy");
  RootedDir r = root();
  std::vector<std::pair<std::string, EntryType>> seen;
  ASSERT_TRUE(r.walk("", [&](const Entry& e) -> Status {
    seen.emplace_back(e.name, e.type);
    return {};
  }));
  auto has = [&](const std::string& n, EntryType t) {
    return std::find(seen.begin(), seen.end(), std::make_pair(n, t)) != seen.end();
  };
  EXPECT_TRUE(has("a/deep/x.bin", EntryType::File));
  EXPECT_TRUE(has("a/deep", EntryType::Dir));
  EXPECT_TRUE(has("abs_dir", EntryType::Link));
  EXPECT_TRUE(has("b/in_dir", EntryType::Link));
  for (const auto& [n, t] : seen) EXPECT_FALSE(n.find("canary") != std::string::npos) << n;
  EXPECT_FALSE(r.walk("abs_dir", [](const Entry&) -> Status { return {}; }));
  // A file below the walk is opened without following a last link.
  EXPECT_FALSE(r.openFile("in_file", kNoSizeCap, LastLink::Refuse));
  EXPECT_TRUE(r.openFile("a/file.txt", kNoSizeCap, LastLink::Refuse));
}

// A tree nested deeper than any save is refused by the walk and the removal
// with a message for the player, not the system's word for a link loop.
TEST_P(RootedDirTest, FoldersNestedTooDeepAreRefusedByName) {
  std::string deep = "root/deep";
  for (int i = 0; i < 258; ++i) deep += "/d";
  sandbox.mkdir(deep);
  RootedDir r = root();
  auto walked = r.walk("deep", [](const Entry&) -> Status { return {}; });
  ASSERT_FALSE(walked);
  EXPECT_NE(walked.error().text().find("文件夹层级过深（超过 256 层）"), std::string::npos)
      << walked.error().text();
  auto removed = r.removeTree("deep");
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().text().find("文件夹层级过深"), std::string::npos);
}

TEST_P(RootedDirTest, MakesFoldersAndRenamesInside) {
  RootedDir r = root();
  auto made = r.makeDirs("new/deeper");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(made->writeFile("f.txt", "1"));
  EXPECT_EQ(sandbox.read("root/new/deeper/f.txt"), "1");
  EXPECT_TRUE(r.rename("new/deeper/f.txt", "new/g.txt"));
  EXPECT_EQ(sandbox.read("root/new/g.txt"), "1");
  EXPECT_TRUE(r.remove("new/deeper"));  // now empty
  EXPECT_FALSE(r.remove("new"));        // not empty
  EXPECT_FALSE(r.remove(".."));
  EXPECT_FALSE(r.makeDirs("abs_dir"));
}

// The path-based atomic write shares the rule for its temporary name: a link
// planted there is replaced, not written through.
TEST(AtomicWrite, NeverThroughALinkAtTheTemporaryName) {
  qv::testing::TempDir dir;
  dir.write("outside.txt", "keep");
  stdfs::create_symlink(dir.file("outside.txt"), dir.file("config.json.tmp"));
  ASSERT_TRUE(writeFileAtomic(dir.file("config.json"), "{}"));
  EXPECT_EQ(dir.read("outside.txt"), "keep");
  EXPECT_EQ(dir.read("config.json"), "{}");
  EXPECT_FALSE(stdfs::exists(dir.file("config.json.tmp")));
}

// Path-based reads take regular files only, so a FIFO does not block them.
TEST(PathReads, RefuseWhatIsNoRegularFile) {
  qv::testing::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  EXPECT_FALSE(readFile(dir.file("fifo")));
  EXPECT_FALSE(readFile("/dev/zero"));
  EXPECT_FALSE(readFile(dir.path()));
  dir.write("plain.txt", "ok");
  EXPECT_EQ(*readFile(dir.file("plain.txt")), "ok");
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, RootedDirTest,
                         ::testing::Values(Resolution::Kernel, Resolution::Walk),
                         [](const ::testing::TestParamInfo<Resolution>& p) {
                           return p.param == Resolution::Kernel ? "Kernel" : "Walk";
                         });

}  // namespace
}  // namespace qv::fs
