/*
 * Encodes argument lists and answers and decodes them again to show that nothing is lost, and
 * checks the name derived from a data folder's path.
 */
#include "entry/hand_over.hpp"

#include <gtest/gtest.h>

namespace qv::entry {
namespace {

TEST(HandOver, CommandLinesAndAnswersTravelWhole) {
  // Quotes, non-ASCII text and an empty last argument are what careless escaping or splitting
  // would change.
  std::vector<std::string> args{"--launch", "Fabric \"1.21\"", "--server", "mc.例子.cn:25565", ""};
  EXPECT_EQ(decodeArgs(encodeArgs(args)).value(), args);
  for (const char* bad : {"", "{}", "[1]", "[\"a\",null]", "not json"})
    EXPECT_FALSE(decodeArgs(bad)) << bad;

  EXPECT_TRUE(decodeAnswer(encodeAnswer({})));
  // The error text itself must survive, not just the fact of a failure.
  EXPECT_EQ(decodeAnswer(encodeAnswer(fail("请先添加一个账户"))).error().text(),
            "请先添加一个账户");
  EXPECT_FALSE(decodeAnswer("garbage"));
}

TEST(HandOver, EachDataFolderHasItsOwnName) {
  std::string a = instanceName("/home/p/.local/share/Quillaven");
  EXPECT_EQ(a, instanceName("/home/p/.local/share/Quillaven"));
  EXPECT_NE(a, instanceName("/home/p/portable/Quillaven"));
  // It becomes part of an application id: a letter first, then letters and digits.
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(a.front())));
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << a;
}

}  // namespace
}  // namespace qv::entry
