// The loader lists' text rules and list building, with the real samples of
// the metadata services' answers where there are any.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/url_escape.hpp"
#include "loaders/fabric.hpp"
#include "loaders/forge_catalogue.hpp"
#include "loaders/version_order.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

std::vector<std::string> versions(const std::vector<LoaderVersion>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.Version);
  return out;
}
std::vector<bool> stable(const std::vector<LoaderVersion>& list) {
  std::vector<bool> out;
  for (const auto& v : list) out.push_back(v.Stable);
  return out;
}

TEST(VersionOrder, VerLessTable) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"47.2.0", "47.10.0", true},
      {"47.10.0", "47.2.0", false},
      {"1.0", "1.0.1", true},
      {"1.0.1", "1.0", false},
      {"01", "1", false},
      {"1", "01", false},
      {"1.0", "1.a", true},
      {"20.4.80-beta", "20.4.80", false},
      {"20.4.80", "20.4.80-beta", true},  // the beta has more fields
      {"1..2", "1.2", false},
      {"1.2", "1..2", false},  // empty fields are dropped
      {"0.15.11+build.3", "0.15.11+build.10", true},
      {"99999999999999999999", "2", false},  // too big for a number: compared as text
      {"", "", false},
      {"", "1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
  EXPECT_TRUE(splitVer('.') && splitVer('-') && splitVer('+'));
  EXPECT_FALSE(splitVer('_'));
}

TEST(VersionOrder, ForgePartAndNeoGameTables) {
  EXPECT_EQ(forgePart("1.7.10-10.13.4.1614-1.7.10", "1.7.10"), "10.13.4.1614");
  EXPECT_EQ(forgePart("1.20.1-47.2.0", "1.20.1"), "47.2.0");
  EXPECT_EQ(forgePart("47.2.0", "1.20.1"), "47.2.0");
  EXPECT_EQ(forgePart("20.4.237", "1.20.4"), "20.4.237");

  struct Case {
    const char* neo;
    const char* game;
  } cases[] = {
      {"20.4.237", "1.20.4"},  {"21.0.167", "1.21"},   {"20.2.3-beta", "1.20.2"},
      {"26.1.0.3", "26.1"},    {"26.1.1.2", "26.1.1"}, {"26.1.5", "26.1"},
      {"21.11.42", "1.21.11"}, {"20.4", ""},           {"abc.0.1", "1.abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(NeoGame(c.neo), c.game) << c.neo;
}

TEST(ForgeCatalogue, NewestFirstAndStableMarking) {
  std::vector<std::string> published{"1.20.1-46.0.1", "1.20.1-47.2.0", "1.20.1-47.10.0",
                                     "1.20.1-47.1.3"};
  // No promotion: exactly the newest is stable.
  auto none = forgeList(published, "1.20.1", "");
  EXPECT_EQ(versions(none), (std::vector<std::string>{"1.20.1-47.10.0", "1.20.1-47.2.0",
                                                      "1.20.1-47.1.3", "1.20.1-46.0.1"}));
  EXPECT_EQ(stable(none), (std::vector<bool>{true, false, false, false}));
  // A recommendation marks its build only.
  EXPECT_EQ(stable(forgeList(published, "1.20.1", "47.2.0")),
            (std::vector<bool>{false, true, false, false}));
  // One that matches nothing leaves everything unstable.
  EXPECT_EQ(stable(forgeList(published, "1.20.1", "1.0")),
            (std::vector<bool>{false, false, false, false}));
  // Old builds carry the game version at both ends.
  auto old =
      forgeList({"1.7.10-10.13.2.1291", "1.7.10-10.13.4.1614-1.7.10"}, "1.7.10", "10.13.4.1614");
  EXPECT_EQ(versions(old),
            (std::vector<std::string>{"1.7.10-10.13.4.1614-1.7.10", "1.7.10-10.13.2.1291"}));
  EXPECT_EQ(stable(old), (std::vector<bool>{true, false}));
  // Equal builds (leading zeros) keep their published order.
  EXPECT_EQ(versions(forgeList({"1.20.1-47.01", "1.20.1-47.1"}, "1.20.1", "")),
            (std::vector<std::string>{"1.20.1-47.01", "1.20.1-47.1"}));

  auto mirror = nlohmann::json::parse(
      R"([{"version":"14.23.5.2847","branch":""},{"version":"14.23.5.2860","branch":null},
          {"version":"14.23.0.2486","branch":"1.12.2"},{"build":3}])");
  EXPECT_EQ(versions(forgeList(forgeMirrorCandidates(mirror, "1.12.2"), "1.12.2", "")),
            (std::vector<std::string>{"1.12.2-14.23.5.2860", "1.12.2-14.23.5.2847",
                                      "1.12.2-14.23.0.2486-1.12.2"}));
}

TEST(NeoForgeCatalogue, MetadataFilteredByGameAndSorted) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>net.neoforged</groupId>
  <artifactId>neoforge</artifactId>
  <versioning>
    <latest>21.0.167</latest>
    <release>21.0.167</release>
    <versions>
      <version>20.2.3-beta</version>
      <version>20.4.80-beta</version>
      <version>20.4.80</version>
      <version>20.4.237</version>
      <version>20.4.9-alpha</version>
      <version>21.0.167</version>
      <version>20.4</version>
    </versions>
    <lastUpdated>20240101000000</lastUpdated>
  </versioning>
</metadata>)";
  auto published = mavenMetadataVersions(xml);
  ASSERT_TRUE(published) << published.error().text();
  ASSERT_EQ(published->size(), 7u);
  auto list = neoList(*published, "1.20.4");
  // A beta of a released number has more fields, so it lists above the release.
  EXPECT_EQ(versions(list),
            (std::vector<std::string>{"20.4.237", "20.4.80-beta", "20.4.80", "20.4.9-alpha"}));
  EXPECT_EQ(stable(list), (std::vector<bool>{true, false, true, false}));
  // Only betas: no stable entry at all.
  EXPECT_EQ(stable(neoList(*published, "1.20.2")), (std::vector<bool>{false}));
  // 1.20.1 builds live under the "forge" artifact with the game in front.
  auto old = neoList({"1.20.1-47.1.7", "1.20.1-47.1.106", "47.1.200", "20.2.3-beta"}, "1.20.1");
  EXPECT_EQ(versions(old), (std::vector<std::string>{"1.20.1-47.1.106", "1.20.1-47.1.7"}));

  EXPECT_FALSE(mavenMetadataVersions("<metadata><versioning>"));
  auto empty = mavenMetadataVersions("<metadata/>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

nlohmann::json fixtureJSON(const std::string& rel) {
  std::ifstream in(testing::fixturesDir() + "/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

TEST(FabricCatalogue, ReadsTheServicesLoaderList) {
  QV_REQUIRE_FIXTURES();
  // The documented answer of /v2/versions/loader/<game>.
  auto list = loaderListFrom(
      fixtureJSON("loaders/fabric/meta_v2_versions_loader_GAME.README-example.json"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (LoaderVersion{"0.4.8+build.155", true}));
  EXPECT_EQ(list[1], (LoaderVersion{"0.4.8+build.154", false}));
  EXPECT_EQ(pickLoaderVersion(list), "0.4.8+build.155");

  // Without "stable" keys only the first entry counts as stable.
  auto bare = loaderListFrom(nlohmann::json::parse(
      R"([{"loader":{"version":"0.16.10"}},{"loader":{"version":"0.16.9"}},{"intermediary":{}}])"));
  EXPECT_EQ(stable(bare), (std::vector<bool>{true, false}));
  // No entry stable: the first is picked.
  EXPECT_EQ(
      pickLoaderVersion(loaderListFrom(nlohmann::json::parse(
          R"([{"loader":{"version":"0.2","stable":false}},{"loader":{"version":"0.1","stable":false}}])"))),
      "0.2");
  EXPECT_TRUE(loaderListFrom(nlohmann::json::object()).empty());
  // Entries without a version are not offered, stable or not; the first
  // entry that names one is the first of the list.
  auto gaps = loaderListFrom(nlohmann::json::parse(
      R"([{"loader":{"stable":true}},{"loader":{"version":"0.4","stable":false}},)"
      R"({"loader":{"version":"","stable":true}},{"loader":{"version":5,"stable":true}},)"
      R"({"loader":{"version":"0.3"}}])"));
  EXPECT_EQ(gaps, (std::vector<LoaderVersion>{{"0.4", false}, {"0.3", false}}));
  EXPECT_EQ(pickLoaderVersion(gaps), "0.4");
}

TEST(UrlEscape, PathSegmentsStayOneSegment) {
  EXPECT_EQ(escapePathSegment("1.20.1"), "1.20.1");
  EXPECT_EQ(escapePathSegment("0.4.8+build.155"), "0.4.8%2Bbuild.155");
  EXPECT_EQ(escapePathSegment("1.20 pre 1"), "1.20%20pre%201");
  EXPECT_EQ(escapePathSegment("../x?y#z"), "..%2Fx%3Fy%23z");
  EXPECT_EQ(escapePathSegment(".."), "%2E%2E");
}

}  // namespace
}  // namespace qv
