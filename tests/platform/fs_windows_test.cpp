// Files on Windows: names outside the ANSI code page, replacement of a file,
// positioned access and the not-found kind of a missing file.
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace qv::fs {
namespace {

using FsTest = testing::SandboxedTest;

TEST_F(FsTest, WideNamesAtomicReplaceAndPositionedAccess) {
  std::string dir = sandbox.file("存档 folder/子目录");
  ASSERT_TRUE(makeDirs(dir));
  EXPECT_TRUE(isDir(dir));
  std::string file = dir + "/配置.json";
  ASSERT_TRUE(writeFileAtomic(file, "old"));
  ASSERT_TRUE(writeFileAtomic(file, "new text"));
  ASSERT_TRUE(writeFileAtomic(file, "newest", 0644, TempName::Unique));
  EXPECT_EQ(readFile(file).value_or(""), "newest");
  EXPECT_FALSE(exists(file + ".tmp"));
  EXPECT_TRUE(isFile(file));
  EXPECT_FALSE(isDir(file));

  auto out = OutFile::create(dir + "/piece.bin");
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->resize(8));
  ASSERT_TRUE(out->writeAt(4, "5678", 4));
  ASSERT_TRUE(out->writeAt(0, "1234", 4));
  ASSERT_TRUE(out->close());
  {
    auto in = InFile::open(dir + "/piece.bin");
    ASSERT_TRUE(in);
    char buf[4];
    ASSERT_TRUE(in->readAt(2, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_FALSE(in->readAt(6, buf, 4));  // past the end
  }
  auto st = stat(dir + "/piece.bin");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 8);
  EXPECT_GT(st->mtimeNs, int64_t{1600000000} * 1000000000);

  ASSERT_TRUE(rename(dir + "/piece.bin", file));
  EXPECT_EQ(readFile(file).value_or("").size(), 8u);
  // Closed first: Windows removes a file still open elsewhere only once closed.
  remove(file);
  remove(file);  // a missing file is fine
  auto missing = readFile(file);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound)) << missing.error().text();
}

}  // namespace
}  // namespace qv::fs
