/*
 * Checks that case folding touches ASCII letters alone, leaving other characters to be compared
 * byte by byte, and that the two trimming functions disagree about which characters are space.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

TEST(Text, CaseAndSpaceRulesAreAsciiWhateverTheLocale) {
  EXPECT_EQ(asciiLower("SHA1 ABCDEF Ünïcode"), "sha1 abcdef Ünïcode");
  EXPECT_TRUE(equalsIgnoreCase("DA39A3EE", "da39a3ee"));
  EXPECT_FALSE(equalsIgnoreCase("da39a3ee", "da39a3e"));
  EXPECT_FALSE(equalsIgnoreCase("Ä", "ä"));  // not ASCII: compared as bytes

  // The row with U+3000, the wide space, is the one where the two results differ.
  struct Case {
    const char* in;
    const char* ascii;  // trimAsciiSpace
    const char* any;    // trimSpace
  } cases[] = {
      {"  a b \t\r\n", "a b", "a b"},
      {"\v\fx\f", "x", "x"},
      {"\u3000名字\u3000", "\u3000名字\u3000", "名字"},
      {"", "", ""},
      {" \t ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimAsciiSpace(c.in), c.ascii) << c.in;
    EXPECT_EQ(trimSpace(c.in), c.any) << c.in;
  }
}

}  // namespace
}  // namespace qv::text
