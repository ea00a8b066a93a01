/*
 * Checks which characters encodeJSON escapes, how it repairs broken UTF-8 and how it indents.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(JsonTextTest, EscapesMarkupSeparatorsAndRepairsInvalidUtf8) {
  json doc = {{"a<b>", "x & y"},
              {"sep", "\xE2\x80\xA8\xE2\x80\xA9"},
              {"bad", std::string("ok\xFF\xFE")},
              {"zh", "雀岚"}};
  // FF and FE are never valid in UTF-8, and each becomes its own U+FFFD, spelled EF BF BD here.
  EXPECT_EQ(encodeJSON(doc), R"({"a\u003cb\u003e":"x \u0026 y","sep":"\u2028\u2029","bad":"ok)"
                             "\xEF\xBF\xBD\xEF\xBF\xBD"
                             R"(","zh":"雀岚"})");
  EXPECT_EQ(encodeJSON(json{{"k", 1}}, 2), "{\n  \"k\": 1\n}");
}

}  // namespace
}  // namespace qv
