// Identification by hash with its cache, the update check and applying updates,
// against the fake catalogue that counts what it is asked.
#include "content/identify.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "catalogue_env.hpp"
#include "content/updates.hpp"
#include "install/zip_maker.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "support/links.hpp"

namespace qv::content {
namespace {

using nlohmann::json;

// Runs files through identification, the update check and the applying of updates, with one mod,
// alpha, known to the fake catalogue in two versions. Tests put alpha's old bytes in the run
// folder, so its SHA-1 leads to the project and to a newer version. Identification fills the cache
// kept next to the run folder, and later calls lean on it, so the order of calls within a test
// matters. The recorded requests show what was asked again and what came from the cache.
class IdentifyTest : public qv::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // Two versions of one mod, newest first.
    fake::ModrinthProject p = qv::testing::simpleProject("AAAA", "mod", "alpha-1.jar");
    // The copy keeps the game versions and loaders of the first version, so the same update check
    // can match both. Only id, number and file differ.
    fake::ModrinthVersion v2 = p.versions[0];
    v2.id = "AAAA-v2";
    v2.number = "2.0.0";
    v2.files = {fake::ModrinthFile{"alpha-2.jar", "alpha two"}};
    // The new version goes to the front: from here on `versions[0]` is 2.0.0 and `versions[1]` is
    // 1.0.0, which oldAlpha() and the tests index directly.
    p.versions.insert(p.versions.begin(), v2);
    // The returned project is kept and not `p`, since the tests read each file's `sha1` and `url`
    // from it and simpleProject sets neither.
    alpha = modrinth.add(p);
  }

  // POSTs to exactly this path, with their "hashes" counts.
  std::vector<size_t> hashRequests(const std::string& path = "/v2/version_files") {
    std::vector<size_t> out;
    for (const auto& r : modrinth.requests(path)) {
      // Asking for "/v2/version_files" also returns requests to longer paths such as
      // "/v2/version_files/update", so the path is compared in full.
      if (r.path == path) out.push_back(json::parse(r.body)["hashes"].size());
    }
    return out;
  }
  std::string run() const { return sandbox.file("run"); }
  const std::string& oldAlpha() const { return alpha.versions[1].files[0].content; }

  fake::ModrinthProject alpha;
};

TEST_F(IdentifyTest, KnownFilesComeFromTheCacheWithoutRequests) {
  sandbox.write("run/mods/alpha.jar", oldAlpha());
  sandbox.write("run/mods/unknown.jar", "not in the catalogue");
  auto first = Identify(root, run(), "mod");
  EXPECT_FALSE(first.err);
  ASSERT_EQ(first.items.size(), 2u);
  const ContentItem& a = first.items[0];
  EXPECT_EQ(a.File, "alpha.jar");
  EXPECT_EQ(a.SHA1, alpha.versions[1].files[0].sha1);
  EXPECT_EQ(a.Project, "AAAA");
  EXPECT_EQ(a.Title, "Title AAAA");
  EXPECT_EQ(a.Slug, "AAAA-slug");
  EXPECT_EQ(a.Version, "1.0.0");
  EXPECT_EQ(a.Icon, "https://cdn.modrinth.com/icons/AAAA.png");
  EXPECT_TRUE(first.items[1].Project.empty());
  // Comparing the dumps of ordered JSON fixes the member order as well, and shows that an unknown
  // file carries no empty project, title or version members. The size 20 is the length of "not in
  // the catalogue".
  nlohmann::ordered_json unknown{{"name", "unknown"},
                                 {"file", "unknown.jar"},
                                 {"enabled", true},
                                 {"size", 20},
                                 {"sha1", first.items[1].SHA1}};
  EXPECT_EQ(toJSON(first.items[1]).dump(), unknown.dump());
  // One request carries both hashes, and one more fetches the project details.
  EXPECT_EQ(hashRequests(), std::vector<size_t>{2});
  EXPECT_EQ(modrinth.requests("/v2/projects").size(), 1u);

  // Unchanged, touched, and after a restart (cache read back from mods.json):
  // never asked again.
  modrinth.clearRequests();
  EXPECT_EQ(Identify(root, run(), "mod").items[0].Title, "Title AAAA");
  // The time changes but the bytes do not, so the SHA-1 is the same and the stored answer still
  // has to serve.
  std::filesystem::last_write_time(
      sandbox.file("run/mods/alpha.jar"),
      std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  // A second cache on the same directory has nothing in memory and can only know what the first
  // one saved. `root.with(restarted)` puts it in place of the fixture's cache for this call.
  content::IdentifyCache restarted(sandbox.file("cache"));
  auto again = Identify(root.with(restarted), run(), "mod");
  EXPECT_EQ(again.items[0].Project, "AAAA");
  EXPECT_TRUE(modrinth.requests("/v2/").empty());
  EXPECT_TRUE(fs::isFile(sandbox.file("cache/mods.json")));
}

// A jar the catalogue does not know is still shown by the name it gives itself.
TEST_F(IdentifyTest, UnknownJarsCarryTheirOwnNames) {
  std::filesystem::create_directories(run() + "/mods");
  ASSERT_TRUE(qv::testing::makeZip(
      run() + "/mods/private.jar",
      {{"fabric.mod.json", R"({"id":"private","name":"Private Tweaks","version":"0.3"})"}}));
  // This manifest gives neither a display name nor a version, so the shown name falls back to the
  // mod id and `modVersion` is left out altogether.
  ASSERT_TRUE(qv::testing::makeZip(run() + "/mods/bare.jar",
                                   {{"META-INF/mods.toml", "[[mods]]\nmodId=\"bare\""}}));
  auto items = Identify(root, run(), "mod").items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(toJSON(items[0])["modName"], "bare");  // no display name: its id
  EXPECT_FALSE(toJSON(items[0]).contains("modVersion"));
  EXPECT_EQ(toJSON(items[1])["modName"], "Private Tweaks");
  EXPECT_EQ(toJSON(items[1])["modVersion"], "0.3");
}

TEST_F(IdentifyTest, ThousandUnknownFilesAreAskedInBatchesOf400) {
  for (int i = 0; i < 1000; ++i) {
    // The number in each file's content makes 1000 different hashes, which split into 400 + 400 +
    // 200.
    sandbox.write("run/mods/m" + std::to_string(i) + ".jar", "unknown " + std::to_string(i));
  }
  auto r = Identify(root, run(), "mod");
  EXPECT_EQ(r.items.size(), 1000u);
  EXPECT_EQ(hashRequests(), (std::vector<size_t>{400, 400, 200}));
  EXPECT_TRUE(modrinth.requests("/v2/projects").empty());  // nothing found, nothing to detail
}

TEST_F(IdentifyTest, UnknownHashesAreAskedAgainAfterSevenDays) {
  int64_t now = 1'700'000'000;
  // The clock captures `now` by reference, so changing the variable moves the cache's time without
  // waiting.
  content::IdentifyCache cache(sandbox.file("cache"), [&] { return now; });
  Context ctx = root.with(cache);
  sandbox.write("run/mods/unknown.jar", "not in the catalogue");
  Identify(ctx, run(), "mod");
  now += 604800;  // exactly seven days: still fresh
  Identify(ctx, run(), "mod");
  EXPECT_EQ(hashRequests().size(), 1u);
  // 604801 seconds after the first answer it has expired. The check at 604800 did not renew it, or
  // no second request would follow here.
  now += 1;
  Identify(ctx, run(), "mod");
  EXPECT_EQ(hashRequests().size(), 2u);
}

TEST_F(IdentifyTest, CatalogueDownIsAnErrorOnlyWhenNothingWasKnown) {
  sandbox.write("run/mods/alpha.jar", oldAlpha());
  ASSERT_FALSE(Identify(root, run(), "mod").err);
  // The fault on "/" covers the mirror's paths as well as the official ones, so no fallback is
  // left.
  up.fault("/", fake::Fault{.closeConnection = true});
  sandbox.write("run/mods/new.jar", "new");
  auto partly = Identify(root, run(), "mod");
  // Here `err` is true when something failed, the reverse of the result that ApplyUpdates returns.
  // With alpha known from the cache, the failed lookup of new.jar is not reported.
  EXPECT_FALSE(partly.err);
  ASSERT_EQ(partly.items.size(), 2u);
  EXPECT_EQ(partly.items[0].Title, "Title AAAA");

  sandbox.write("run/resourcepacks/pack.zip", "pack");
  auto none = Identify(root, run(), "resourcepack");
  // No file of this folder was known before, so the failure is reported. The item is still listed
  // with its hash, which is worked out locally.
  EXPECT_TRUE(none.err);
  ASSERT_EQ(none.items.size(), 1u);
  EXPECT_FALSE(none.items[0].SHA1.empty());
}

TEST_F(IdentifyTest, UpdateCheckSendsTheLoadersOfTheKind) {
  // The same old bytes go into the three folders, so there is a known file to ask about whatever
  // the kind.
  sandbox.write("run/mods/alpha.jar.disabled", oldAlpha());
  sandbox.write("run/resourcepacks/alpha.zip", oldAlpha());
  sandbox.write("run/shaderpacks/alpha.zip", oldAlpha());

  // Mods of a vanilla instance: nothing to ask.
  modrinth.clearRequests();
  auto vanilla = CheckUpdates(root, run(), "mod", "1.20.1", "");
  ASSERT_TRUE(vanilla);
  EXPECT_TRUE(vanilla->empty());
  EXPECT_TRUE(hashRequests("/v2/version_files/update").empty());

  // Quilt also asks for Fabric builds. Resource packs and shaders send fixed lists whatever the
  // instance's loader, and an instance name that is not a game version leaves out `game_versions`.
  struct Case {
    std::string kind, game, loader;
    json loaders;
    json gameVersions;  // null: the member is left out
  } cases[] = {
      {"mod", "1.20.1", "fabric", {"fabric"}, {"1.20.1"}},
      {"mod", "1.20.1", "quilt", {"quilt", "fabric"}, {"1.20.1"}},
      {"mod", "我的整合包", "fabric", {"fabric"}, nullptr},
      {"resourcepack", "1.20.1", "fabric", {"minecraft"}, {"1.20.1"}},
      {"shader", "1.20.1", "", {"iris", "optifine", "canvas", "vanilla"}, {"1.20.1"}},
  };
  for (const auto& c : cases) {
    modrinth.clearRequests();
    auto r = CheckUpdates(root, run(), c.kind, c.game, c.loader);
    ASSERT_TRUE(r) << c.kind << ": " << r.error().text();
    auto sent = modrinth.requests("/v2/version_files/update");
    ASSERT_EQ(sent.size(), 1u) << c.kind;
    json body = json::parse(sent[0].body);
    EXPECT_EQ(body["algorithm"], "sha1");
    EXPECT_EQ(body["loaders"], c.loaders) << c.kind << " " << c.loader;
    // A missing member is turned into null before comparing, because indexing the JSON with an
    // absent key would add it.
    EXPECT_EQ(body.contains("game_versions") ? body["game_versions"] : json(nullptr),
              c.gameVersions)
        << c.kind << " " << c.game;
  }

  auto mods = CheckUpdates(root, run(), "mod", "1.20.1", "fabric");
  ASSERT_TRUE(mods);
  ASSERT_EQ(mods->size(), 1u);
  // `File` keeps the on-disk name with its `.disabled` ending, while `Filename` is the catalogue's
  // plain name; ApplyUpdates joins the two. The size 9 is the length of "alpha two".
  const ContentUpdate& u = (*mods)[0];
  EXPECT_EQ(u.File, "alpha.jar.disabled");
  EXPECT_EQ(u.From, "1.0.0");
  EXPECT_EQ(u.To, "2.0.0");
  EXPECT_EQ(u.Project, "AAAA");
  EXPECT_EQ(u.Title, "Title AAAA");
  EXPECT_EQ(u.Filename, "alpha-2.jar");
  EXPECT_EQ(u.SHA1, alpha.versions[0].files[0].sha1);
  EXPECT_EQ(u.Size, 9);
  EXPECT_EQ(u.URL, "https://cdn.modrinth.com/data/AAAA/versions/AAAA-v2/alpha-2.jar");

  up.fault("/", fake::Fault{.status = 500});
  // The files were identified by the calls above, but the update query itself must reach a host,
  // so this is an error and not an empty list.
  auto down = CheckUpdates(root, run(), "mod", "1.20.1", "fabric");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("检查更新失败：")) << down.error().text();
}

TEST_F(IdentifyTest, ApplyKeepsDisabledFilesAndSurvivesAPartialFailure) {
  sandbox.write("run/mods/alpha.jar.disabled", oldAlpha());
  sandbox.write("run/mods/beta.jar", "old beta");
  sandbox.write("run/mods/same.jar", "old same content");
  sandbox.write("run/mods/keep.jar", "untouched");
  // `File` is the entry to replace and `Filename` the new one. Hash and size are taken from
  // `content`, so a download is accepted only if the upstream serves exactly those bytes.
  auto update = [](std::string file, std::string url, std::string filename, std::string content) {
    ContentUpdate u;
    u.File = std::move(file);
    u.URL = std::move(url);
    u.Filename = std::move(filename);
    u.SHA1 = crypto::sha1Hex(content);
    u.Size = static_cast<int64_t>(content.size());
    return u;
  };
  up.put("/files/same.jar", "new same content");
  up.put("/files/beta-2.jar", "new beta");
  // Late, so the other downloads are done before the failure stops the batch.
  up.fault("/files/beta-2.jar",
           fake::Fault{.latency = std::chrono::milliseconds(300), .status = 404});
  std::vector<ContentUpdate> updates{
      update("alpha.jar.disabled", alpha.versions[0].files[0].url, "alpha-2.jar", "alpha two"),
      update("beta.jar", up.url("/files/beta-2.jar"), "beta-2.jar", "new beta"),
      update("same.jar", up.url("/files/same.jar"), "same.jar", "new same content"),
      // Dropped without a word: not HTTP, or a name that leaves the folder.
      update("keep.jar", "file:///etc/passwd", "keep-2.jar", "x"),
      update("keep.jar", up.url("/files/same.jar"), "../escaped.jar", "new same content"),
      update("../keep.jar", up.url("/files/same.jar"), "k.jar", "new same content"),
  };
  // The count and the result stand side by side: alpha and same are done (2), while beta's 404
  // makes `err` a failure, which tests as false. A failed batch therefore does not mean that
  // nothing changed.
  auto [n, err] = ApplyUpdates(root, run(), "mod", updates, 4, {});
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(err);
  // The new file takes over the disabled state of the old one, although the update names it
  // "alpha-2.jar".
  EXPECT_EQ(sandbox.read("run/mods/alpha-2.jar.disabled"), "alpha two");
  EXPECT_FALSE(fs::exists(sandbox.file("run/mods/alpha.jar.disabled")));
  // The old file stays until its replacement has arrived, so a failed download leaves the player
  // with a working mod.
  EXPECT_EQ(sandbox.read("run/mods/beta.jar"), "old beta");
  EXPECT_FALSE(fs::exists(sandbox.file("run/mods/beta-2.jar")));
  // Same name and same size: still really replaced, with no side file left.
  EXPECT_EQ(sandbox.read("run/mods/same.jar"), "new same content");
  EXPECT_FALSE(fs::exists(sandbox.file("run/mods/same.jar.update")));
  EXPECT_EQ(sandbox.read("run/mods/keep.jar"), "untouched");
  EXPECT_FALSE(fs::exists(sandbox.file("run/escaped.jar")));
  EXPECT_FALSE(fs::exists(sandbox.file("run/mods/k.jar")));

  auto [none, noErr] = ApplyUpdates(root, run(), "mod", {}, 4, {});
  EXPECT_EQ(none, 0);
  EXPECT_TRUE(noErr);
}

// Links planted in the content folder never let an update change anything
// outside the run folder: an old file that is a link is removed or replaced
// itself, a name reaching through a folder link is dropped, and a content
// folder that is a link leading out takes nothing.
TEST_F(IdentifyTest, ApplyChangesNothingOutsideThroughPlantedLinks) {
  namespace stdfs = std::filesystem;
  auto update = [](std::string file, std::string url, std::string filename, std::string content) {
    ContentUpdate u;
    u.File = std::move(file);
    u.URL = std::move(url);
    u.Filename = std::move(filename);
    u.SHA1 = crypto::sha1Hex(content);
    u.Size = static_cast<int64_t>(content.size());
    return u;
  };
  up.put("/files/new.jar", "new content");
  // This folder is in the sandbox but beside `run`, so it counts as outside the run folder.
  sandbox.write("outside/old.jar", "outside old");
  sandbox.write("outside/folder/inner.jar", "outside inner");
  sandbox.mkdir("run/mods");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside/old.jar"),
                                       sandbox.file("run/mods/renamed.jar")));
  ASSERT_TRUE(
      qv::testing::makeSymlink(sandbox.file("outside/old.jar"), sandbox.file("run/mods/same.jar")));
  ASSERT_TRUE(
      qv::testing::makeSymlink(sandbox.file("outside/folder"), sandbox.file("run/mods/dirlink")));
  // The first two replace entries that are links themselves. The third reaches through `dirlink`
  // with its old name and the fourth with its new one; both are dropped without an error, so the
  // count is 2 and the result a success.
  std::vector<ContentUpdate> updates{
      update("renamed.jar", up.url("/files/new.jar"), "renamed-2.jar", "new content"),
      update("same.jar", up.url("/files/new.jar"), "same.jar", "new content"),
      update("dirlink/inner.jar", up.url("/files/new.jar"), "inner-2.jar", "new content"),
      update("plain.jar", up.url("/files/new.jar"), "dirlink/inner.jar", "new content"),
  };
  auto [n, err] = ApplyUpdates(root, run(), "mod", updates, 4, {});
  EXPECT_TRUE(err) << err.error().text();
  EXPECT_EQ(n, 2);
  // symlink_status looks at the link itself, where a plain exists() would follow it and answer for
  // the target.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(sandbox.file("run/mods/renamed.jar"))));
  EXPECT_EQ(sandbox.read("run/mods/renamed-2.jar"), "new content");
  EXPECT_FALSE(qv::testing::isSymlink(sandbox.file("run/mods/same.jar")));
  EXPECT_EQ(sandbox.read("run/mods/same.jar"), "new content");
  EXPECT_EQ(sandbox.read("outside/old.jar"), "outside old");
  EXPECT_EQ(sandbox.read("outside/folder/inner.jar"), "outside inner");
  // Only inner.jar may be there; counting the entries also catches a leftover under an unexpected
  // name.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(sandbox.file("outside/folder")),
                          stdfs::directory_iterator()),
            1);

  // The whole mods folder a link leading out: the update fails, nothing moves.
  stdfs::remove_all(sandbox.file("run/mods"));
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside/folder"), sandbox.file("run/mods")));
  // Both names are plain here, so only the folder being a link can stop the update. Unlike a bad
  // name, this is reported: `failed` tests as false, with a count of 0.
  auto [none, failed] =
      ApplyUpdates(root, run(), "mod",
                   {update("inner.jar", up.url("/files/new.jar"), "i2.jar", "new content")}, 4, {});
  EXPECT_EQ(none, 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(sandbox.read("outside/folder/inner.jar"), "outside inner");
  EXPECT_FALSE(stdfs::exists(sandbox.file("outside/folder/i2.jar")));
}

}  // namespace
}  // namespace qv::content
