/*
 * Checks how the JSON body of a request becomes typed values. Params parses the body and hands out
 * single fields by name, and decodeParams builds on the same rules to fill a whole record from its
 * fields() list. Names of files and saves are checked on the way, so a decoded record never holds
 * one with a path in it. Failures are compared by their full message, so changing a wording means
 * changing it here too.
 */
#include "core/params.hpp"

#include <gtest/gtest.h>

#include "core/param_record.hpp"

namespace qv {
namespace {

// Folds both ways of failing, the parse and the field, into a string starting with "error: ", so
// one comparison covers the result and shows the reason on failure.
std::string textOf(std::string_view body, std::string_view field) {
  auto p = Params::parse(body);
  if (!p) return "error: " + p.error().text();
  auto v = p->text(field);
  return v ? *v : "error: " + v.error().text();
}

TEST(ParamsTest, KeysMatchFieldNamesInAnyLetterCase) {
  for (const char* body : {R"({"instance":"a"})", R"({"INSTANCE":"a"})", R"({"Instance":"a"})",
                           R"({"iNsTaNcE":"a"})"}) {
    EXPECT_EQ(textOf(body, "Instance"), "a") << body;
  }
  // An exact match wins over a folded one, wherever it stands.
  EXPECT_EQ(textOf(R"({"Instance":"exact","instance":"folded"})", "Instance"), "exact");
}

// The last body holds two complete objects: text after the first one is refused, not ignored.
TEST(ParamsTest, AnythingButAnObjectIsRefused) {
  for (const char* body :
       {"", " ", "{", R"({"instance":)", "[1,2]", "\"text\"", "5", "null", "true", "{}{}"}) {
    auto p = Params::parse(body);
    ASSERT_FALSE(p) << body;
    EXPECT_EQ(p.error().text(), "请求格式错误") << body;
  }
}

// Null and absent both give the type's zero value, while a value of the wrong type is an error.
// The message spells the parameter as the caller asked for it, "Instance", not as the body wrote
// it.
TEST(ParamsTest, AbsentAndNullAreZeroAndWrongTypesAreErrors) {
  auto p = Params::parse(
      R"({"instance": 5, "kind": "mod", "ids": ["a", "b"], "n": 3, "on": true, "gone": null,
          "flag": "yes", "count": "7", "half": 1.5, "mixed": ["a", 1], "huge": 18446744073709551615})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text("Kind").value(), "mod");
  EXPECT_EQ(p->texts("IDs").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->integer("N").value(), 3);
  EXPECT_TRUE(p->flag("On").value());
  for (const char* zero : {"Gone", "Missing"}) {
    EXPECT_EQ(p->text(zero).value(), "") << zero;
    EXPECT_FALSE(p->flag(zero).value()) << zero;
    EXPECT_EQ(p->integer(zero).value(), 0) << zero;
    EXPECT_TRUE(p->texts(zero).value().empty()) << zero;
  }
  EXPECT_EQ(p->text("Instance").error().text(), "参数 Instance 应为文本");
  EXPECT_EQ(p->flag("Flag").error().text(), "参数 Flag 应为 true 或 false");
  EXPECT_EQ(p->integer("Count").error().text(), "参数 Count 应为整数");
  // A fraction is refused, not cut to 1. The next value is 2^64 - 1, too large for a signed 64-bit
  // integer, where wrapping would give -1.
  EXPECT_EQ(p->integer("Half").error().text(), "参数 Half 应为整数");
  EXPECT_EQ(p->integer("Huge").error().text(), "参数 Huge 应为整数");
  // One wrong element refuses the whole list, and a lone text is not taken as a list of one.
  EXPECT_EQ(p->texts("Mixed").error().text(), "参数 Mixed 应为文本列表");
  EXPECT_EQ(p->texts("Kind").error().text(), "参数 Kind 应为文本列表");
}

// Dots are refused only when the whole name is "." or "..". A backslash counts as a separator on
// every platform.
TEST(SingleNameTest, OnlyOneEntryOfAFolderPasses) {
  for (std::string good : {"a", "New World", "..a", "a..", "mod.jar.disabled", "世界", ".hidden"}) {
    EXPECT_TRUE(isSingleName(good)) << good;
  }
  // The length 3 is needed for the name with a zero byte; without it the string would end at "x",
  // which is a good name.
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("/etc"), std::string("a\\b"), std::string("..\\x"),
                          std::string("x\0y", 3), std::string("../K"), std::string("K/")}) {
    EXPECT_FALSE(isSingleName(bad)) << bad;
  }
  EXPECT_EQ(FileName::check("a/b").error().text(), "非法文件名");
  EXPECT_EQ(SaveName::check("..").error().text(), "非法存档名");
  EXPECT_EQ(SaveName::check("W").value().str(), "W");
}

// Has a member of each kind the decoder is tested with. The order in fields() matters, since the
// fields are read in that order.
struct Sample {
  SaveName Folder;
  FileName File;
  std::string Name;
  bool On = false;
  long long N = 0;
  // Absent or empty text leaves this unset, whereas Folder and File must be given. Text that is
  // present is still checked as a file name.
  std::optional<FileName> Extra;
  static auto fields() {
    return std::tuple{field("Folder", &Sample::Folder), field("File", &Sample::File),
                      field("Name", &Sample::Name),     field("On", &Sample::On),
                      field("N", &Sample::N),           field("Extra", &Sample::Extra)};
  }
};

struct NoScope {};

TEST(ParamRecordTest, DecodesWholeOrNotAtAll) {
  auto ok = decodeParams<Sample>(
      R"({"folder":"W","FILE":"a.jar","name":"n","on":true,"n":-2,"extra":""})", NoScope{});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Folder.str(), "W");
  EXPECT_EQ(ok->File.str(), "a.jar");
  EXPECT_EQ(ok->Name, "n");
  EXPECT_TRUE(ok->On);
  EXPECT_EQ(ok->N, -2);
  EXPECT_FALSE(ok->Extra);

  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"folder":"a/b","file":"x"})", "非法存档名"},
      {R"({"folder":"..","file":"x"})", "非法存档名"},
      {R"({"file":"x"})", "非法存档名"},  // a name that must be given
      {R"({"folder":"W","file":"../x"})", "非法文件名"},
      {R"({"folder":"W","file":"x","extra":"a\\b"})", "非法文件名"},
      {R"({"folder":"W","file":"x","on":"true"})", "参数 On 应为 true 或 false"},
      {R"({"folder":"W","file":"x","name":["n"]})", "参数 Name 应为文本"},
      {R"({"folder":7,"file":"x"})", "参数 Folder 应为文本"},
      // Fields are read in their declared order; the first refusal decides.
      {R"({"folder":"..","file":"..","n":"x"})", "非法存档名"},
      {R"({"folder":"W","file":"x")", "请求格式错误"},
      {"[]", "请求格式错误"},
  };
  for (const auto& c : cases) {
    auto r = decodeParams<Sample>(c.body, NoScope{});
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error) << c.body;
  }
  // A record without fields still needs a body that is an object, so an empty body is refused.
  EXPECT_TRUE(decodeParams<NoParams>("{}", NoScope{}));
  EXPECT_EQ(decodeParams<NoParams>("", NoScope{}).error().text(), "请求格式错误");
}

}  // namespace
}  // namespace qv
