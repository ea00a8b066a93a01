/*
 * Checks that slash-separated paths are cleaned, joined and split as expected.
 */
#include "core/path.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(PathTest, CleanJoinAndParts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},         {"a/./b//c/", "a/b/c"}, {"/a/../../b", "/b"},
               {"a/../..", ".."}, {"../x/../y", "../y"},  {"/", "/"}};
  // A ".." at the root is dropped, so /a/../../b gives /b; a relative path keeps it, so a/../..
  // gives "..".
  for (const auto& c : cases) EXPECT_EQ(path::clean(c.in), c.out) << c.in;
  EXPECT_EQ(path::join("/a", "b"), "/a/b");
  EXPECT_EQ(path::join("/a/", "b"), "/a/b");
  EXPECT_EQ(path::parentOf("/a/b"), "/a");
  EXPECT_EQ(path::parentOf("/a"), "/");
  EXPECT_EQ(path::baseName("/a/b.txt"), "b.txt");
}

}  // namespace
}  // namespace qv
