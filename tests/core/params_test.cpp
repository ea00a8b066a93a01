/*
 * Checks how typed fields are read from a JSON object: names match in any letter case, and an
 * unusable body or field gives an empty string, false or 0 instead of an error.
 */
#include "core/params.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ParamsTest, KeysMatchFieldNamesInAnyLetterCase) {
  for (const char* body : {R"({"instance":"a"})", R"({"INSTANCE":"a"})", R"({"Instance":"a"})",
                           R"({"iNsTaNcE":"a"})"}) {
    EXPECT_EQ(Params::parse(body).str("Instance"), "a") << body;
  }
  // An exact match wins over a folded one, wherever it stands.
  EXPECT_EQ(Params::parse(R"({"Instance":"exact","instance":"folded"})").str("Instance"), "exact");
}

TEST(ParamsTest, BadInputLeavesZeroValues) {
  struct Case {
    const char* body;
  } cases[] = {
      {""}, {"{"}, {"[1,2]"}, {"\"text\""}, {R"({"instance": 5, "flag": "yes", "n": "7"})"}};
  for (const auto& c : cases) {
    // The first four bodies hold no usable object and the last holds three fields of the wrong
    // type; a caller sees the same zero values for both.
    Params p = Params::parse(c.body);
    EXPECT_EQ(p.str("Instance"), "") << c.body;
    EXPECT_FALSE(p.boolean("Flag")) << c.body;
    // The text "7" is not converted to a number.
    EXPECT_EQ(p.integer("N"), 0) << c.body;
  }
  // A wrong type spoils only its own field.
  Params mixed =
      Params::parse(R"({"instance": 5, "kind": "mod", "ids": ["a", "b"], "n": 3, "on": true})");
  EXPECT_EQ(mixed.str("Kind"), "mod");
  EXPECT_EQ(mixed.strings("IDs"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(mixed.integer("N"), 3);
  EXPECT_TRUE(mixed.boolean("On"));
}

}  // namespace
}  // namespace qv
