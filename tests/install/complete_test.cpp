/*
 * Tests installing a version document from the manifest and completing it with its client jar,
 * libraries, assets and logging file. The fixture builds a made-up version whose records carry the
 * real hosts' addresses, and an endpoint rewrite leads those requests to a loopback fake that
 * counts them. Tests either write the document to disk themselves and call Complete, or publish it
 * in a manifest for InstallVanilla. They then compare files on disk and request counts, which
 * shows both what was fetched and what was left alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "downloads/network.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "gamedata/resolve.hpp"
#include "install/complete.hpp"
#include "install/library_files.hpp"
#include "install/natives.hpp"
#include "platform/crypto.hpp"
#include "platform/host_facts.hpp"
#include "platform/url_rewrite.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"
#include "zip_maker.hpp"

namespace qv {
namespace {

using nlohmann::json;

// A small made-up version served by a loopback fake in place of Mojang's,
// the library and asset hosts and Fabric's Maven.
class CompleteTest : public testing::SandboxedTest {
 protected:
  // Each real host maps to its own path prefix on one fake, so a request's path tells which host
  // was asked. The mirror gets a separate fake on which nothing is put. buildVersion runs last
  // because it needs the game folder for the expected asset paths.
  void SetUp() override {
    ASSERT_TRUE(up.start());
    ASSERT_TRUE(mirror.start());
    auto rw = http::UrlRewrite::parse(json{
        {"https://piston-meta.mojang.com/", up.url("/meta/")},
        {"https://piston-data.mojang.com/", up.url("/data/")},
        {"https://libraries.minecraft.net/", up.url("/libs/")},
        {"https://resources.download.minecraft.net/", up.url("/assets/")},
        {"https://maven.fabricmc.net/", up.url("/fabric/")},
        {"https://repo1.maven.org/", up.url("/central/")},
        {"https://bmclapi2.bangbang93.com/", mirror.url("/")},
    }
                                          .dump());
    ASSERT_TRUE(rw);
    http::setEndpointRewrite(*rw);
    network.sources().set("official");
    game = sandbox.mkdir("game");
    buildVersion();
  }
  void TearDown() override { http::setEndpointRewrite({}); }

  // Serves a body at a path of the fake and returns its download record.
  json serve(const std::string& host, const std::string& rel, const std::string& body) {
    // The body is stored under the fake's path while the returned record names the real host, so
    // the code under test has to go through the rewrite to reach it. For example, host "libs" with
    // "w.jar" is served at /libs/w.jar. Hash and size are computed from the body, so the record
    // matches unless a test changes one of them.
    up.put("/" + host + "/" + rel, body);
    const char* real = host == "data"     ? "https://piston-data.mojang.com/"
                       : host == "meta"   ? "https://piston-meta.mojang.com/"
                       : host == "libs"   ? "https://libraries.minecraft.net/"
                       : host == "fabric" ? "https://maven.fabricmc.net/"
                                          : "https://resources.download.minecraft.net/";
    return json{{"url", std::string(real) + rel},
                {"sha1", crypto::sha1Hex(body)},
                {"size", static_cast<int64_t>(body.size())}};
  }

  // The archive goes through a temporary file, which is removed so the next call can reuse its
  // name. A failure is reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string file = sandbox.file("tmp.zip");
    EXPECT_TRUE(testing::makeZip(file, entries));
    std::string bytes = sandbox.read("tmp.zip");
    std::filesystem::remove(file);
    return bytes;
  }

  // Publishes all bodies on the fake and keeps the finished document as text; nothing is written
  // to the game folder here, so each test chooses how the document gets there.
  void buildVersion() {
    json index = json{{"objects", json::object()}};
    for (int i = 0; i < 50; ++i) {
      std::string body = fake::generatedContent(100 + i * 7, static_cast<uint64_t>(i + 1));
      // Assets are stored by content hash, in a folder named after its first two digits, both on
      // the host and on disk.
      std::string hash = crypto::sha1Hex(body);
      up.put("/assets/" + hash.substr(0, 2) + "/" + hash, body);
      index["objects"]["minecraft/sounds/s" + std::to_string(i) + ".ogg"] =
          json{{"hash", hash}, {"size", static_cast<int64_t>(body.size())}};
      // The two lists grow together, so one index means the same asset in both.
      assetPaths.push_back(game + "/assets/objects/" + hash.substr(0, 2) + "/" + hash);
      assetURLs.push_back("/assets/" + hash.substr(0, 2) + "/" + hash);
    }
    // The index is itself a hashed download, so its text must be final before serve() computes the
    // record. Its id becomes the file name under assets/indexes.
    json assetIndex = serve("meta", "v1/packages/x/synthetic.json", index.dump());
    assetIndex["id"] = "synthetic";
    assetIndex["totalSize"] = 12345;

    json core = serve("libs", "com/example/core/1.0/core-1.0.jar", "core-jar");
    // The path is relative to the libraries folder and decides where the jar is stored.
    core["path"] = "com/example/core/1.0/core-1.0.jar";
    // The natives of this system are fetched, the other system's are not.
    const std::string os = platform::host().osName;
    const std::string other = os == "windows" ? "linux" : "windows";
    // One native lies deep in folders and one under META-INF, so extraction has to flatten the
    // first and drop the second.
    std::string lwjglZip =
        zipBytes({{"linux/x64/org/lwjgl/liblwjgl.so", "so3"}, {"META-INF/x.so", "no"}});
    const std::string lwjglPath = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-" + os + ".jar";
    json lwjgl = serve("libs", lwjglPath, lwjglZip);
    lwjgl["path"] = lwjglPath;
    std::string oldZip = zipBytes({{"liblwjgl64.so", "so2"}, {"META-INF/MANIFEST.MF", "m"}});
    const std::string oldPath =
        "org/lwjgl/lwjgl/lwjgl-platform/2.9.1/lwjgl-platform-2.9.1-natives-" + os + ".jar";
    json old = serve("libs", oldPath, oldZip);
    old["path"] = oldPath;
    // Only the hash and size of this record are used below; the library entry gives a Maven base
    // address, and the file path has to be worked out from the library's name.
    json loader =
        serve("fabric", "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar", "loader");

    // The libraries cover the different forms a document can use: a plain artifact, natives named
    // by classifier and chosen by rules, the same for another system, the older natives map with
    // classifiers and an exclude list, and a library with just a Maven base address.
    json doc = {
        {"id", "synthetic"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assetIndex", assetIndex},
        {"assets", "synthetic"},
        {"downloads", {{"client", serve("data", "v1/objects/c/client.jar", "client-jar-bytes")}}},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file",
             [&] {
               // The logging record needs an id besides the usual download fields, since the file
               // is stored under that name in assets/log_configs.
               json f = serve("data", "v1/objects/l/client-1.12.xml", "<Configuration/>");
               f["id"] = "client-1.12.xml";
               return f;
             }()}}}}},
        {"libraries",
         json::array({
             {{"name", "com.example:core:1.0"}, {"downloads", {{"artifact", core}}}},
             {{"name", "org.lwjgl:lwjgl:3.3.1:natives-" + os},
              {"downloads", {{"artifact", lwjgl}}},
              {"rules", json::array({{{"action", "allow"}, {"os", {{"name", os}}}}})}},
             {{"name", "org.lwjgl:lwjgl:3.3.1:natives-" + other},
              {"downloads", {{"artifact", serve("libs", "w.jar", "w")}}},
              {"rules", json::array({{{"action", "allow"}, {"os", {{"name", other}}}}})}},
             {{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.1"},
              {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}},
              {"extract", {{"exclude", json::array({"META-INF/"})}}},
              {"downloads", {{"classifiers", {{"natives-" + os, old}}}}}},
             {{"name", "net.fabricmc:fabric-loader:0.15.0"},
              {"url", "https://maven.fabricmc.net/"},
              {"sha1", loader["sha1"]},
              {"size", loader["size"]}},
         })},
    };
    // The exact text is kept so that an installed document can be compared byte for byte.
    docText = doc.dump();
  }

  // Puts the document straight on disk, so Complete can be tested without the manifest.
  void installDocument() { sandbox.write("game/versions/synthetic/synthetic.json", docText); }

  fake::Upstream up, mirror;
  std::string game;
  std::string docText;
  std::vector<std::string> assetPaths, assetURLs;
  // This test's own manifest copy, so none is left from an earlier test.
  ManifestCache manifests;
  dl::Network network;
  // Built from the two members above, which therefore have to be declared first.
  Context root = Context::background().with(network).with(manifests);
};

// One game folder goes through three runs: a full download, a quick check that makes no new
// request for an asset of the right size, and a repair. The later hit counts build on the earlier
// ones, so the order of the steps matters.
TEST_F(CompleteTest, FetchesEverythingThenRepairsADamagedAsset) {
  installDocument();
  std::vector<Progress> reports;
  ASSERT_TRUE(Complete(root, game, "synthetic", 8, Repair::Off,
                       [&](const Progress& p) { reports.push_back(p); }));
  EXPECT_EQ(sandbox.read("game/versions/synthetic/synthetic.jar"), "client-jar-bytes");
  EXPECT_EQ(sandbox.read("game/libraries/com/example/core/1.0/core-1.0.jar"), "core-jar");
  EXPECT_EQ(
      sandbox.read("game/libraries/net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar"),
      "loader");
  EXPECT_EQ(sandbox.read("game/assets/log_configs/client-1.12.xml"), "<Configuration/>");
  EXPECT_TRUE(std::filesystem::exists(game + "/assets/indexes/synthetic.json"));
  for (const std::string& p : assetPaths) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  // The rule on this library allows only the other system, so it must be neither stored nor
  // requested.
  EXPECT_FALSE(std::filesystem::exists(game + "/libraries/w.jar"));
  EXPECT_EQ(up.hits("/libs/w.jar"), 0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().Stage, "下载游戏文件");
  // The last report has to reach its total, so a progress display ends full.
  EXPECT_EQ(reports.back().Done, reports.back().Total);

  // The natives of this system come out of their jars, flattened.
  auto v = Resolve(game, "synthetic");
  ASSERT_TRUE(v);
  const std::string nativesRel = "game/versions/synthetic/" + platform::host().nativesFolder;
  std::string natives = sandbox.file(nativesRel);
  ASSERT_TRUE(extractNatives(libraryFiles(game, *v).Natives, natives));
  // The entry linux/x64/org/lwjgl/liblwjgl.so loses its folders and lands directly in the natives
  // folder.
  EXPECT_EQ(sandbox.read(nativesRel + "/liblwjgl.so"), "so3");
  EXPECT_EQ(sandbox.read(nativesRel + "/liblwjgl64.so"), "so2");
  // This library has no exclude list in the document, so META-INF is skipped even when not told
  // to.
  EXPECT_FALSE(std::filesystem::exists(natives + "/x.so"));

  // A damaged asset of the right size passes the quick check...
  std::string damaged = assetPaths[7];
  // The sandbox reads by relative path, so its root and the separator after it are cut off.
  std::string good = sandbox.read(damaged.substr(sandbox.path().size() + 1));
  // The length is kept and only the content changes, so a check by size alone cannot notice the
  // damage.
  std::string bad(good.size(), '!');
  sandbox.write(damaged.substr(sandbox.path().size() + 1), bad);
  ASSERT_TRUE(Complete(root, game, "synthetic", 8, Repair::Off));
  // Still the one request from the first run: with repair off, the content is not compared with
  // its hash.
  EXPECT_EQ(up.hits(assetURLs[7]), 1);
  EXPECT_EQ(sandbox.read(damaged.substr(sandbox.path().size() + 1)), bad);

  // ...and repair mode finds it, fetches it again and clears the natives.
  ASSERT_TRUE(Complete(root, game, "synthetic", 8, Repair::On));
  // Only the damaged asset is fetched a second time; its intact neighbour stays at one request, so
  // repair does not download everything again.
  EXPECT_EQ(up.hits(assetURLs[7]), 2);
  EXPECT_EQ(up.hits(assetURLs[8]), 1);
  EXPECT_EQ(sandbox.read(damaged.substr(sandbox.path().size() + 1)), good);
  // Repair removes the extracted natives folder, so they have to be unpacked from their jars
  // again.
  EXPECT_FALSE(std::filesystem::exists(natives));
}

TEST_F(CompleteTest, StopsAtTheFirstFailure) {
  EXPECT_FALSE(Complete(root, game, "synthetic", 4, Repair::Off));  // no document

  installDocument();
  // The document still holds the hash and size of the real index, so this body is refused as a bad
  // download. That the client jar is absent shows the failed index ends the run before the jar is
  // stored.
  up.put("/meta/v1/packages/x/synthetic.json", "{\"objects\": 5}");  // wrong content for its hash
  auto badIndex = Complete(root, game, "synthetic", 4, Repair::Off);
  ASSERT_FALSE(badIndex);
  EXPECT_FALSE(std::filesystem::exists(game + "/versions/synthetic/synthetic.jar"));

  // An index that passes the transfer but does not decode.
  sandbox.write(
      "game/versions/synthetic/synthetic.json",
      R"({"assetIndex":{"id":"plain","url":"https://piston-meta.mojang.com/plain.json"}})");
  // The record above gives no hash or size, so the transfer has nothing to compare and succeeds;
  // the array then fails to decode as an index, which gives a different error.
  up.put("/meta/plain.json", "[1,2]");
  auto undecodable = Complete(root, game, "synthetic", 4, Repair::Off);
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().text().starts_with("读取资源索引失败："))
      << undecodable.error().text();

  installDocument();
  // The context is cancelled before the call, with a valid document in place, so cancellation is
  // the only reason left to fail. It must be recognisable as such and not look like a failed
  // download.
  auto [ctx, cancel] = root.withCancel();
  cancel();
  auto cancelled = Complete(ctx, game, "synthetic", 4, Repair::Off);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancelled());
}

// All calls in this test share one cached manifest, and the last check relies on that.
TEST_F(CompleteTest, InstallVanillaFromTheManifest) {
  json docRecord = serve("meta", "v1/packages/d/synthetic.json", docText);
  // The body is served unchanged, but the manifest lists a hash that does not fit it, as if the
  // file had been altered on the way.
  json tampered = serve("meta", "v1/packages/t/tampered.json", "{\"id\":\"tampered\"}");
  tampered["sha1"] = std::string(40, '0');
  json manifest = {{"latest", {{"release", "synthetic"}, {"snapshot", "synthetic"}}},
                   {"versions", json::array({{{"id", "synthetic"},
                                              {"type", "release"},
                                              {"url", docRecord["url"]},
                                              {"sha1", docRecord["sha1"]},
                                              {"releaseTime", "2024"}},
                                             {{"id", "tampered"},
                                              {"type", "release"},
                                              {"url", tampered["url"]},
                                              {"sha1", tampered["sha1"]},
                                              {"releaseTime", "2024"}}})}};
  up.put("/meta/mc/game/version_manifest_v2.json", manifest.dump());

  ASSERT_TRUE(InstallVanilla(root, game, "synthetic"));
  EXPECT_EQ(sandbox.read("game/versions/synthetic/synthetic.json"), docText);  // bytes as served
  // Installing again succeeds and finds the document already there, so the count stays at one
  // request.
  ASSERT_TRUE(InstallVanilla(root, game, "synthetic"));
  EXPECT_EQ(up.hits("/meta/v1/packages/d/synthetic.json"), 1);

  // An id the manifest does not list gets its own message, apart from download errors.
  auto missing = InstallVanilla(root, game, "9.9.9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "找不到版本 9.9.9");

  auto bad = InstallVanilla(root, game, "tampered");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("下载版本信息失败：")) << bad.error().text();
  // A document that fails its hash check must leave no file behind, or a later run could take it
  // for an installed version.
  EXPECT_FALSE(std::filesystem::exists(game + "/versions/tampered/tampered.json"));

  // The id is used as a folder name, so one that climbs out of the versions folder is refused.
  EXPECT_FALSE(InstallVanilla(root, game, "../escape"));
  // Five calls, including the failed ones, needed one manifest request.
  EXPECT_EQ(up.hits("/meta/mc/game/version_manifest_v2.json"), 1);
}

}  // namespace
}  // namespace qv
