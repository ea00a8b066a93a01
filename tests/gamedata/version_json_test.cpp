/*
 * Tests reading and writing of a single version document, without following its parent. Most tests
 * put JSON text in a sandboxed game folder, load it by id, and check the decoded record or the
 * error; the writing tests compare the exact encoded text, so key order and null handling are
 * pinned as well. Real documents are also saved over themselves and loaded again to show that the
 * known fields survive.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_text.hpp"
#include "files/routines.hpp"
#include "gamedata/version.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;

class VersionFile : public SandboxedTest {
 protected:
  std::string game() const { return sandbox.path(); }
  void put(const std::string& id, const std::string& text) const {
    sandbox.write("versions/" + id + "/" + id + ".json", text);
  }
};

// Equality is checked between two decoded records, not between texts, because saving rewrites the
// document from the fields the record knows.
TEST_F(VersionFile, RealDocumentsSurviveARoundTrip) {
  QV_REQUIRE_FIXTURES();
  for (const char* id :
       {"1.7.10", "1.8.9", "1.12.2", "1.16.5", "1.19.4", "1.20.1", "1.21.1", "1.21.11", "26.2"}) {
    SCOPED_TRACE(id);
    std::filesystem::create_directories(game() + "/versions/" + id);
    std::filesystem::copy_file(testing::fixturesDir() + "/versions/" + id + ".json",
                               VersionJSON(game(), id));
    auto loaded = LoadVersion(game(), id);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->ID, id);
    EXPECT_FALSE(loaded->Libraries.empty());
    ASSERT_TRUE(loaded->AssetIndex);
    ASSERT_TRUE(SaveVersion(Context::background(), game(), *loaded));
    auto again = LoadVersion(game(), id);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *loaded);

    // Keys the record does not know are gone from the re-saved document.
    auto saved = readJSON(VersionJSON(game(), id), kVersionDocumentCap);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->contains("complianceLevel"));
    EXPECT_FALSE(saved->contains("time"));
  }
}

// A bare string decodes to an argument with no rules and one value, and a ruled argument may give
// its value as a string or as a list; both end up as a list.
TEST_F(VersionFile, ArgumentsKeepBothForms) {
  put("a", R"({"id":"a","arguments":{"game":["--demo",
      {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":"--width"},
      {"rules":[{"action":"allow","os":{"name":"windows","version":"^10\\."}}],"value":["-X","-Y"]}]}})");
  auto v = LoadVersion(game(), "a");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->Arguments);
  const auto& g = v->Arguments->Game;
  ASSERT_EQ(g.size(), 3u);
  EXPECT_TRUE(g[0].Rules.empty());
  EXPECT_EQ(g[0].Value, std::vector<std::string>{"--demo"});
  EXPECT_EQ(g[1].Value, std::vector<std::string>{"--width"});
  ASSERT_EQ(g[2].Rules.size(), 1u);
  EXPECT_EQ(g[2].Rules[0].OS->Version, "^10\\.");

  // Only a single value without rules is written back as a bare string. The ruled "--width" was
  // read as a string but is written as a one-element list, so the output text differs from the
  // input while the meaning is the same.
  json out = versionToJSON(*v);
  EXPECT_EQ(
      encodeJSON(out["arguments"]),
      R"({"game":["--demo",{"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":["--width"]},)"
      R"({"rules":[{"action":"allow","os":{"name":"windows","version":"^10\\."}}],"value":["-X","-Y"]}]})");
  // Several values without rules stay an object, with null rules.
  EXPECT_EQ(encodeJSON(argToJSON(Arg{{}, {"a", "b"}})), R"({"rules":null,"value":["a","b"]})");
}

// Absent nested records such as assetIndex, logging and a library's downloads are written as null,
// whereas empty strings, maps and unset numbers leave no key at all.
TEST_F(VersionFile, WritesOnlyTheFieldsItMustAndOmitsEmptyOnes) {
  Version v;
  v.ID = "bare";
  Library lib;
  lib.Name = "g:a:1";
  v.Libraries.push_back(lib);
  EXPECT_EQ(
      encodeJSON(versionToJSON(v)),
      R"({"id":"bare","assetIndex":null,"libraries":[{"name":"g:a:1","downloads":null,"extract":null}],)"
      R"("logging":null,"javaVersion":null})");

  // Only fields that are set show up in the instance record, and the downloads key appears once
  // the map has an entry.
  v.QV = InstanceMeta{.Name = "包", .Created = 5, .Isolated = true};
  v.Downloads["client"] = Download{.SHA1 = "ab", .Size = 3, .URL = "u"};
  json out = versionToJSON(v);
  EXPECT_EQ(encodeJSON(out["quillaven"]), R"({"name":"包","created":5,"isolated":true})");
  EXPECT_EQ(encodeJSON(out["downloads"]), R"({"client":{"sha1":"ab","size":3,"url":"u"}})");
}

// Matching ignores case in nested objects too, as NAME inside a library shows. The document has no
// id, so the name it was loaded under is used.
TEST_F(VersionFile, DecodingMatchesKeysIgnoringCaseAndFillsTheID) {
  put("x", R"({"MainClass":"M","InheritsFrom":"p","libraries":[{"NAME":"g:a:1","size":7}]})");
  auto v = LoadVersion(game(), "x");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->ID, "x");
  EXPECT_EQ(v->MainClass, "M");
  EXPECT_EQ(v->InheritsFrom, "p");
  EXPECT_EQ(v->Libraries.at(0).Name, "g:a:1");
  EXPECT_EQ(v->Libraries.at(0).Size, 7);
}

TEST_F(VersionFile, BadDocumentsAreRefusedWithAClearError) {
  struct Case {
    const char* text;
    const char* mentions;  // part of the message
  };
  // Past the first two rows, the expected part names the place of the bad value, with list
  // positions, so libraries[0].name points at the number 5. A fractional majorVersion of 1.5 is
  // refused rather than cut to 1.
  const Case cases[] = {
      {"not json at all", "不是有效的 JSON"},
      {"[1,2]", "不是 JSON 对象"},
      {R"({"libraries":{"name":"x"}})", "\"libraries\""},
      {R"({"libraries":[{"name":5}]})", "libraries[0].name"},
      {R"({"libraries":[{"name":"g:a:1","rules":"allow"}]})", "libraries[0].rules"},
      {R"({"arguments":{"game":"--demo"}})", "arguments.game"},
      {R"({"arguments":{"game":[{"rules":[]}]}})", "value"},
      {R"({"arguments":{"jvm":[42]}})", "arguments.jvm[0]"},
      {R"({"assetIndex":{"size":"big"}})", "assetIndex.size"},
      {R"({"javaVersion":{"majorVersion":1.5}})", "javaVersion.majorVersion"},
      {R"({"quillaven":"yes"})", "quillaven"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put("bad", c.text);
    auto v = LoadVersion(game(), "bad");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().text().find(c.mentions), std::string::npos) << v.error().text();
  }
  // A missing document must stay distinguishable from a malformed one through isNotFound.
  auto missing = LoadVersion(game(), "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().isNotFound());
}

// An id becomes a folder and a file name, so empty ids, dot names and both kinds of slash are
// refused on every platform, for loading and saving alike.
TEST_F(VersionFile, IdsThatLeaveTheVersionsFolderAreRefused) {
  for (const char* id : {"", ".", "..", "../../evil", "a/b", "a\\b"}) {
    SCOPED_TRACE(id);
    Version v;
    v.ID = id;
    EXPECT_FALSE(SaveVersion(Context::background(), game(), v));
    EXPECT_FALSE(LoadVersion(game(), id));
  }
  // Refusal has to come before any folder is created, so not even the versions folder may exist
  // here.
  EXPECT_FALSE(std::filesystem::exists(game() + "/versions"));
}

}  // namespace
}  // namespace qv
