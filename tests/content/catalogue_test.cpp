// The catalogue: query building, the search fallbacks against the fake API,
// project lookups, PostJSON's order of candidates, and safeName.
#include "content/catalogue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue_env.hpp"
#include "content/post_json.hpp"

namespace qv::content {
namespace {

using qv::testing::CatalogueTest;
using qv::testing::simpleProject;

// Checks how catalogue requests are formed and what happens when they fail. The first two tests
// are pure string tables. The rest send requests through `root` to the fake API from
// CatalogueTest, then compare both the returned value and the requests the fake recorded. The
// faults and rejected facets must be set before the call under test, because they decide which
// fallback it takes. SearchTest adds a small set of projects on top, while the PostJSON test
// registers its own.
TEST(SearchURL, QueryBuilding) {
  struct Case {
    std::string query, kind, game, loader;
    int64_t offset;
    std::string want;  // after the API base
  };
  const std::string f = "facets=";
  // The expected strings also fix the parameter order (facets, index, limit, offset, query) and
  // the encoding: a space becomes `+`, and the facets are percent-encoded JSON. `index=downloads`
  // appears only with an empty query; "sodium" and "two words" go without it.
  Case cases[] = {
      {"", "mod", "", "", 0,
       "/v2/"
       "search?facets=%5B%5B%22project_type%3Amod%22%5D%5D&index=downloads&limit=24&offset=0&"
       "query="},
      {"sodium", "mod", "1.20.1", "fabric", 48,
       "/v2/"
       "search?facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1%22%5D%2C%5B%22"
       "categories%3Afabric%22%5D%5D&limit=24&offset=48&query=sodium"},
      // A loader narrows only mods and modpacks.
      {"", "resourcepack", "1.20.1", "fabric", 0,
       "/v2/"
       "search?facets=%5B%5B%22project_type%3Aresourcepack%22%5D%2C%5B%22versions%3A1.20.1%22%5D%5D"
       "&index=downloads&limit=24&offset=0&query="},
      {"", "modpack", "", "quilt", 24,
       "/v2/search?facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%22categories%3Aquilt%22%5D%5D"
       "&index=downloads&limit=24&offset=24&query="},
      {"two words", "shader", "", "", 0,
       "/v2/"
       "search?facets=%5B%5B%22project_type%3Ashader%22%5D%5D&limit=24&offset=0&query=two+words"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchURL(c.query, c.kind, c.game, c.offset, c.loader),
              "https://api.modrinth.com" + c.want)
        << c.query << "|" << c.kind << "|" << c.game << "|" << c.loader;
  }
}

// Only the part after the last slash counts, so "../../evil.jar" gives "evil.jar". When that part
// is empty, "." or "..", the fixed name "file.jar" takes its place: "mods/" leaves an empty part
// and "a/.." leaves "..".
TEST(SafeName, CatalogueNames) {
  struct Case {
    std::string in, want;
  } cases[] = {{"sodium.jar", "sodium.jar"},
               {"mods/sodium.jar", "sodium.jar"},
               {"../../evil.jar", "evil.jar"},
               {"..", "file.jar"},
               {".", "file.jar"},
               {"", "file.jar"},
               {"mods/", "file.jar"},
               {"a/..", "file.jar"}};
  for (const auto& c : cases) EXPECT_EQ(safeName(c.in), c.want) << c.in;
}

// The two mods share neither loader, game version nor download count, so a filter or an ordering
// shows in the hits. The resource pack must stay out of every mod search.
class SearchTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    auto a = simpleProject("AAAA", "mod", "a.jar");
    a.downloads = 10;
    auto b = simpleProject("BBBB", "mod", "b.jar", {"forge"}, {"1.19.2"});
    b.downloads = 500;
    modrinth.add(a);
    modrinth.add(b);
    modrinth.add(simpleProject("RRRR", "resourcepack", "r.zip", {"minecraft"}));
  }
  // The facets of each search, in order. The download sources ask each host
  // up to twice per search, so repeats in a row are one search.
  std::vector<std::string> facetsSent() {
    // Comparing with the last entry alone keeps a facet string that returns later, but two
    // searches in a row with equal facets count as one here.
    std::vector<std::string> out;
    for (const auto& r : modrinth.requests("/v2/search")) {
      std::string f = fake::FakeModrinth::param(r, "facets");
      if (out.empty() || out.back() != f) out.push_back(f);
    }
    return out;
  }
};

TEST_F(SearchTest, EmptyQueryOrdersByDownloadsAndHonoursFacets) {
  auto r = Search(root, "", "mod", "", 0, "");
  ASSERT_TRUE(r) << r.error().text();
  // AAAA was added first, so BBBB leading comes from its 500 downloads against 10.
  ASSERT_EQ(r->Hits.size(), 2u);
  EXPECT_EQ(r->Hits[0].ID, "BBBB");
  EXPECT_EQ(r->Total, 2);
  EXPECT_EQ(r->Hits[1].Icon, "https://cdn.modrinth.com/icons/AAAA.png");

  r = Search(root, "", "mod", "1.20.1", 0, "fabric");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Hits.size(), 1u);
  EXPECT_EQ(r->Hits[0].ID, "AAAA");
}

TEST_F(SearchTest, VersionWithoutAGameVersionIsDropped) {
  // The name is not a game version, so its facet is left out from the start and no rejected
  // request comes first.
  ASSERT_TRUE(Search(root, "", "mod", "最新版", 0, ""));
  EXPECT_EQ(facetsSent(), std::vector<std::string>{R"([["project_type:mod"]])"});
}

TEST_F(SearchTest, BadRequestFallsBackWithoutVersionThenWithoutLoader) {
  // With both facets rejected, the search needs three steps: version and loader, loader alone,
  // then the project type alone. The last one is unfiltered, which is why the Forge mod is among
  // the two hits.
  modrinth.rejectFacet("versions:1.20.1");
  modrinth.rejectFacet("categories:fabric");
  auto r = Search(root, "", "mod", "1.20.1", 0, "fabric");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Hits.size(), 2u);
  EXPECT_EQ(facetsSent(),
            (std::vector<std::string>{
                R"([["project_type:mod"],["versions:1.20.1"],["categories:fabric"]])",
                R"([["project_type:mod"],["categories:fabric"]])", R"([["project_type:mod"]])"}));
}

TEST_F(SearchTest, BadRequestWithoutFiltersIsNotRetried) {
  modrinth.rejectFacet("project_type:mod");
  auto r = Search(root, "x", "mod", "", 0, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("搜索失败：")) << r.error().text();
  EXPECT_NE(r.error().text().find("HTTP 400"), std::string::npos);
  EXPECT_EQ(facetsSent(), std::vector<std::string>{R"([["project_type:mod"]])"});
}

TEST_F(SearchTest, ProjectLookups) {
  auto p = getProject(root, "AAAA-slug");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->ID, "AAAA");
  EXPECT_EQ(p->Title, "Title AAAA");
  EXPECT_EQ(p->Type, "mod");

  auto all = ProjectVersions(root, "BBBB", "", "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(modrinth.requests("/v2/project/BBBB/version").back().query, "");

  // BBBB is a Forge mod for 1.19.2, so the filters match nothing. That is an empty list and not an
  // error, unlike the unknown project below.
  auto none = ProjectVersions(root, "BBBB", "1.20.1", "fabric");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(modrinth.requests("/v2/project/BBBB/version").back().query,
            "game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D");

  auto missing = getProject(root, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().hasHttpStatus(404));
}

TEST_F(CatalogueTest, PostJSONMovesToTheMirror) {
  modrinth.add(simpleProject("AAAA", "mod", "a.jar"));
  // The nested braces build `{"hashes":["0000"],"algorithm":"sha1"}`.
  nlohmann::ordered_json body{{"hashes", {"0000"}}, {"algorithm", "sha1"}};
  struct Case {
    const char* name;
    fake::Fault fault;
  } cases[] = {{"dropped connection", fake::Fault{.closeConnection = true}},
               {"server error", fake::Fault{.status = 502}}};
  for (const auto& c : cases) {
    // Faults and recorded requests outlive a pass, so both are cleared for the mirror count of 1
    // to belong to this case.
    up.clearFaults();
    modrinth.clearRequests();
    up.fault("/v2/", c.fault);
    nlohmann::ordered_json out;
    auto r = PostJSON(root, apiURL("/version_files"), body, out);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_TRUE(out.is_object()) << c.name;
    EXPECT_EQ(modrinth.requests("/mirror/modrinth/v2/version_files").size(), 1u) << c.name;
  }

  // Both failing: the last error, in the player's words.
  up.fault("/mirror/", fake::Fault{.status = 503});
  nlohmann::ordered_json out;
  // The 502 on `/v2/` from the last pass still stands, so the official host fails first and the
  // mirror's 503 is the error that comes back.
  auto r = PostJSON(root, apiURL("/version_files"), body, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "mod.mcimirror.top 返回 HTTP 503");
}

}  // namespace
}  // namespace qv::content
