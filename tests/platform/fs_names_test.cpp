// Names outside ASCII (Chinese, emoji, accents, blanks) through the file
// layer: made, listed, renamed, read, walked and removed under a root whose
// own path is not ASCII either, and seen the same through std::filesystem
// when its paths come from fs_path. Every name must come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/rooted_dir.hpp"
#include "support/temp_dir.hpp"

namespace qv::fs {
namespace {

namespace stdfs = std::filesystem;

using FsNamesTest = testing::SandboxedTest;

const char* const kNames[] = {
    "我的世界",
    "新的世界 (2)",
    "😀🎮",                        // outside the Basic Multilingual Plane: surrogate pairs in UTF-16
    "Mod 包 with  spaces",       // Windows drops a trailing blank, so none here
    "Cafe\xCC\x81 caf\xC3\xA9",  // a combining accent beside a composed one: never normalised
};

std::set<std::string> namesOf(const std::vector<Entry>& entries) {
  std::set<std::string> out;
  for (const Entry& e : entries) out.insert(e.name);
  return out;
}

std::set<std::string> namesOnDisk(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (stdfs::directory_iterator it(toPath(dir), ec), end; !ec && it != end; it.increment(ec))
    out.insert(toUtf8(it->path().filename()));
  return out;
}

TEST_F(FsNamesTest, NamesComeBackByteEqual) {
  // The root stands for a data folder under a user's folder named in Chinese.
  const std::string rootPath = sandbox.file("用户 张三/AppData");
  ASSERT_TRUE(makeDirs(rootPath));
  auto root = RootedDir::open(rootPath);
  ASSERT_TRUE(root) << root.error().text();

  for (const std::string name : kNames) {
    SCOPED_TRACE(name);
    // The system's form of the name reads back as the same UTF-8 in the
    // standard library's own view, not as bytes widened one by one.
    EXPECT_EQ(toUtf8(toPath(name)), name);
    const std::u8string u8 = toPath(name).u8string();
    EXPECT_EQ(std::string(u8.begin(), u8.end()), name);

    const std::string dir = rootPath + "/" + name;
    const std::string file = name + "/" + name + ".txt";
    ASSERT_TRUE(makeDirs(dir + "/" + name));
    ASSERT_TRUE(writeFileAtomic(rootPath + "/" + file, name));
    ASSERT_TRUE(writeFileAtomic(dir + "/" + name + "/内 层.txt", ""));
    EXPECT_TRUE(isDir(dir));
    EXPECT_TRUE(root->isFile(file));

    const std::set<std::string> inside{name, name + ".txt"};
    EXPECT_EQ(namesOf(root->list(name)), inside);
    EXPECT_EQ(namesOnDisk(dir), inside);

    const std::string renamed = name + "/改名 " + name;
    ASSERT_TRUE(root->rename(file, renamed));
    EXPECT_FALSE(exists(rootPath + "/" + file));
    EXPECT_EQ(root->readFile(renamed, 1024).value_or("?"), name);
    EXPECT_EQ(readFile(rootPath + "/" + renamed).value_or("?"), name);
    // A narrow name reaches the C runtime through the UTF-8 code page.
    std::ifstream narrow(rootPath + "/" + renamed, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(narrow), {}), name);
    narrow.close();

    std::set<std::string> walked;
    ASSERT_TRUE(root->walk(name, [&](const Entry& e) {
      walked.insert(e.name);
      return Status{};
    }));
    EXPECT_EQ(walked, (std::set<std::string>{name, name + "/内 层.txt", "改名 " + name}));

    ASSERT_TRUE(root->remove(renamed));
    EXPECT_FALSE(exists(rootPath + "/" + renamed));
    ASSERT_TRUE(root->removeTree(name));
    EXPECT_FALSE(exists(dir));
  }
  EXPECT_TRUE(root->list().empty());
}

}  // namespace
}  // namespace qv::fs
