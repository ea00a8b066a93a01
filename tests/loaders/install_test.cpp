// Loader installs against the loopback fake of the loaders' services, with
// installer jars built on the spot and processors run by a real Java.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "downloads/network.hpp"
#include "fake_game.hpp"
#include "fake_loaders.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "gamedata/version.hpp"
#include "loaders/create_instance.hpp"
#include "loaders/fabric.hpp"
#include "loaders/forge_install.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/url_rewrite.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// Gives each test a fake upstream, a sandboxed game folder with 1.20.1 already installed, and an
// environment that records stages and processor progress. A test first serves what its loader
// needs on the upstream, then runs an install with root and env, and reads the result back from
// disk through load().
class LoaderInstallTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(up.start());
    json rw = {
        {"https://piston-meta.mojang.com/", up.url("/meta/")},
        {"https://piston-data.mojang.com/", up.url("/data/")},
        {"https://libraries.minecraft.net/", up.url("/libs/")},
        {"https://resources.download.minecraft.net/", up.url("/assets/")},
        {"https://bmclapi2.bangbang93.com/", up.url("/bmclapi/")},
    };
    // Assigning by key lets a loader rewrite replace an entry above that has the same prefix.
    for (const auto& [from, to] : fake::loaderRewrites(up)) rw[from] = to;
    auto parsed = http::UrlRewrite::parse(rw.dump());
    ASSERT_TRUE(parsed);
    // The rewrite is set for the whole process and not for this fixture object, so TearDown has to
    // clear it.
    http::setEndpointRewrite(*parsed);
    network.sources().set("official");
    // gameDir() reads this field, so it must be set before the base version is installed at the
    // end of SetUp.
    env.cfg.GameDir = sandbox.file(".minecraft");
    env.cfg.Threads = 8;
    env.DataDir = sandbox.file("data");
    env.Stage = [this](const std::string& s) { stages.push_back(s); };
    env.Progress = [this](const Progress& p) {
      // Progress of other stages, such as downloads, is left out, so tests can compare the exact
      // sequence of processor steps.
      if (p.Stage == "安装处理") processorProgress.push_back({p.Done, p.Total});
    };
    fake::FakeVersionOptions game;
    game.id = "1.20.1";
    // The loader instances inherit from this version, so it has to be in place before a test
    // starts an install.
    ASSERT_TRUE(fake::installFakeVersion(gameDir(), game));
  }
  void TearDown() override {
    // Without this, later tests in the same process would still be sent to this test's upstream.
    http::setEndpointRewrite({});
    // Installs never leave their temporary folders behind.
    const std::string tmp = gameDir() + "/.quillaven-tmp";
    if (stdfs::exists(tmp)) {
      EXPECT_TRUE(stdfs::is_empty(tmp)) << "temporary folder left behind";
    }
  }

  std::string gameDir() const { return env.cfg.GameDir; }
  // A failed load is recorded with its error text, but does not stop the test by itself: the
  // caller gets an empty Version.
  Version load(const std::string& id) {
    auto v = LoadVersion(gameDir(), id);
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    return v ? *v : Version{};
  }
  bool instanceExists(const std::string& id) const {
    return stdfs::exists(gameDir() + "/versions/" + id);
  }
  // The processors write one line per run to this log in the game folder. It is kept across
  // installs within a test, so an unchanged text proves that nothing ran in between.
  std::string processorRuns() const {
    return sandbox.read(".minecraft/" + std::string(fake::kProcessorLog));
  }

  fake::Upstream up;
  InstallEnv env;
  std::vector<std::string> stages;
  std::vector<std::pair<int, int>> processorProgress;
  // This test's own manifest copy, so none is left from an earlier test.
  ManifestCache manifests;
  dl::Network network;
  // Members are initialised in the order they are declared, so root has to come after the network
  // and the manifests it is built from.
  Context root = Context::background().with(network).with(manifests);
};

TEST_F(LoaderInstallTest, FabricAndQuiltInstallTheStableVersionStamped) {
  for (std::string loader : {"fabric", "quilt"}) {
    SCOPED_TRACE(loader);
    fake::serveFabricLike(up, loader, "1.20.1", {"0.16.10", "0.16.11-beta"});
    // The empty version leaves the choice to the installer, which must take 0.16.10 although the
    // beta has the higher number.
    auto id = InstallLoader(root, gameDir(), "1.20.1", loader, "", "Modded-" + loader);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "Modded-" + loader);
    Version v = load(*id);
    EXPECT_EQ(v.ID, *id);
    EXPECT_EQ(v.InheritsFrom, "1.20.1");
    EXPECT_EQ(v.MainClass, fake::fabricLikeMainClass(loader));
    ASSERT_TRUE(v.QV);
    EXPECT_EQ(v.QV->Loader, loader);
    EXPECT_EQ(v.QV->LoaderVer, "0.16.10");
    EXPECT_EQ(v.QV->Game, "1.20.1");
    EXPECT_EQ(v.QV->Name, *id);
    EXPECT_GT(v.QV->Created, 0);

    // An explicit version is taken as it is; an empty id means the profile's.
    auto own = InstallLoader(root, gameDir(), "1.20.1", loader, "0.16.11-beta", "");
    ASSERT_TRUE(own) << own.error().text();
    // For fabric this gives "fabric-loader-0.16.11-beta-1.20.1".
    EXPECT_EQ(*own, (loader == "fabric" ? "fabric-loader" : "quilt-loader") +
                        std::string("-0.16.11-beta-1.20.1"));
    EXPECT_EQ(load(*own).QV->LoaderVer, "0.16.11-beta");

    // A taken id is refused and the instance stays as it was.
    std::string before = sandbox.read(".minecraft/versions/" + *id + "/" + *id + ".json");
    auto again = InstallLoader(root, gameDir(), "1.20.1", loader, "0.16.11-beta", *id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "已存在名为「" + *id + "」的实例");
    EXPECT_EQ(sandbox.read(".minecraft/versions/" + *id + "/" + *id + ".json"), before);
  }
}

TEST_F(LoaderInstallTest, LoaderListsAndTheirFailures) {
  // The game version travels as one escaped path segment.
  up.put("/fabric-meta/v2/versions/loader/1.20%20pre%2B1", R"([{"loader":{"version":"0.1"}}])");
  auto list = LoaderVersions(root, "fabric", "1.20 pre+1");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  // The served entry has no "stable" key. As the first of the list it still counts as stable.
  EXPECT_EQ((*list)[0], (LoaderVersion{"0.1", true}));

  EXPECT_EQ(LoaderVersions(root, "rift", "1.20.1").error().text(), "暂不支持 rift 加载器");
  // InstallLoader refuses forge although LoaderVersions can list it, as shown below: Forge
  // installs go through InstallForge.
  EXPECT_EQ(InstallLoader(root, gameDir(), "1.20.1", "forge", "", "x").error().text(),
            "暂不支持 forge 加载器");
  // No list for the game: the install names the loader and the game.
  EXPECT_EQ(InstallLoader(root, gameDir(), "1.20.1", "quilt", "", "x").error().text(),
            "quilt 不支持 Minecraft 1.20.1");
  // Version 9.9 has no profile on the upstream, so the error is about fetching the profile and not
  // about an unsupported game. Only the start of the text is compared, as the rest depends on the
  // cause.
  auto noProfile = InstallLoader(root, gameDir(), "1.20.1", "fabric", "9.9", "x");
  ASSERT_FALSE(noProfile);
  EXPECT_TRUE(noProfile.error().text().starts_with("获取 fabric 配置失败："))
      << noProfile.error().text();
  // All the failed installs above used the id "x", so this one check covers them together.
  EXPECT_FALSE(instanceExists("x"));

  fake::serveForgeCatalogue(up, "1.20.1", {"1.20.1-47.1.0", "1.20.1-47.2.0"}, "");
  auto forge = LoaderVersions(root, "forge", "1.20.1");
  ASSERT_TRUE(forge) << forge.error().text();
  EXPECT_EQ(*forge,
            (std::vector<LoaderVersion>{{"1.20.1-47.2.0", true}, {"1.20.1-47.1.0", false}}));
  // "47.1.9" lacks the game in front and is dropped. The other two are ordered by number, so 106
  // comes before 3. Neither has a beta suffix, so both are stable.
  fake::serveNeoForgeCatalogue(up, "forge", {"1.20.1-47.1.3", "1.20.1-47.1.106", "47.1.9"});
  auto neo = LoaderVersions(root, "neoforge", "1.20.1");
  ASSERT_TRUE(neo) << neo.error().text();
  EXPECT_EQ(*neo, (std::vector<LoaderVersion>{{"1.20.1-47.1.106", true}, {"1.20.1-47.1.3", true}}));
}

TEST_F(LoaderInstallTest, ForgeMirrorListWhenTheMavenMetadataFails) {
  // Only the mirror's list is served here; the Maven metadata request finds nothing. An empty or
  // null branch gives "game-version", while a named branch is added at the end, as in
  // "1.12.2-14.23.0.2486-1.12.2".
  up.put("/bmclapi/forge/minecraft/1.12.2",
         R"([{"version":"14.23.5.2847","branch":""},{"version":"14.23.5.2860","branch":null},
             {"version":"14.23.0.2486","branch":"1.12.2"}])");
  auto list = LoaderVersions(root, "forge", "1.12.2");
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(*list, (std::vector<LoaderVersion>{{"1.12.2-14.23.5.2860", true},
                                               {"1.12.2-14.23.5.2847", false},
                                               {"1.12.2-14.23.0.2486-1.12.2", false}}));
}

TEST_F(LoaderInstallTest, ForgeNewInstallerRunsClientProcessorsAndSkipsThemWhenDone) {
  fake::ForgeInstaller opts;
  fake::serveForgeInstaller(up, opts);
  // The recommendation 47.2.0 matches opts.version, so the install with an empty version below has
  // to settle on that build.
  fake::serveForgeCatalogue(up, "1.20.1", {"1.20.1-47.1.0", opts.version}, "47.2.0");
  auto id = InstallForge(root, "1.20.1", "forge", "", env);
  ASSERT_TRUE(id) << id.error().text();
  // With no name set in env, the instance is named after the game and the loader.
  EXPECT_EQ(*id, "1.20.1-Forge");
  Version v = load(*id);
  EXPECT_EQ(v.InheritsFrom, "1.20.1");
  EXPECT_EQ(v.MainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  ASSERT_TRUE(v.QV);
  EXPECT_EQ(v.QV->Loader, "forge");
  EXPECT_EQ(v.QV->LoaderVer, "47.2.0");
  EXPECT_EQ(v.QV->Name, "1.20.1-Forge");
  EXPECT_GT(v.QV->Created, 0);

  // Both client processors ran, the server one did not; their outputs are in
  // the libraries folder, the unknown key reached the processor untouched.
  EXPECT_EQ(processorRuns(), "copy patched-1.20.1-47.2.0.jar\nwrite marker-1.0.txt\n");
  EXPECT_EQ(sandbox.read(".minecraft/libraries/net/example/marker/1.0/marker-1.0.txt"),
            "20240101 client {UNKNOWN_KEY}");
  EXPECT_EQ(sandbox.read(
                ".minecraft/libraries/net/example/patched/1.20.1-47.2.0/patched-1.20.1-47.2.0.jar"),
            "binary patch of 1.20.1-47.2.0");
  EXPECT_TRUE(stdfs::exists(
      gameDir() +
      "/libraries/net/minecraftforge/fmlloader/1.20.1-47.2.0/fmlloader-1.20.1-47.2.0.jar"));
  // The installer's hostile entry stayed out.
  EXPECT_FALSE(stdfs::exists(sandbox.file("escaped.txt")));
  EXPECT_FALSE(stdfs::exists(gameDir() + "/escaped.txt"));
  EXPECT_NE(std::find(stages.begin(), stages.end(), "下载 Forge 安装器"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "安装处理 2/2"), stages.end());
  // The total is 2 because the server processor is left out of the count as well as out of the
  // run. Progress starts at 0 before the first processor and ends at 2 of 2.
  EXPECT_EQ(processorProgress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));

  // A second install finds the outputs in place: stages and progress still
  // come, but no processor runs again.
  stages.clear();
  processorProgress.clear();
  // The default name is taken by the first install, so the second needs its own.
  env.Name = "Second";
  auto second = InstallForge(root, "1.20.1", "forge", opts.version, env);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(processorRuns(), "copy patched-1.20.1-47.2.0.jar\nwrite marker-1.0.txt\n");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "安装处理 2/2"), stages.end());
  EXPECT_EQ(processorProgress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));

  // An existing instance is neither overwritten nor removed.
  auto taken = InstallForge(root, "1.20.1", "forge", opts.version, env);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "已存在名为「Second」的实例");
  EXPECT_TRUE(instanceExists("Second"));
}

TEST_F(LoaderInstallTest, ForgeFailuresCleanUpAndSayWhy) {
  struct Case {
    const char* name;
    fake::ForgeInstaller opts;
    std::string prefix;
  };
  // Starts from a working installer and lets the case change one thing, so that each failure has a
  // single cause.
  auto with = [](auto set) {
    fake::ForgeInstaller o;
    set(o);
    return o;
  };
  // Each prefix is the fixed part of the message. The first one ends in a line break because the
  // processor's own output follows it.
  std::vector<Case> cases = {
      {"processor exits", with([](auto& o) { o.processorFails = true; }),
       "安装处理失败（writetext）：退出码 3\n"},
      {"wrong output", with([](auto& o) { o.wrongOutput = true; }),
       "安装处理输出校验失败：patched-1.20.1-47.2.0.jar"},
      {"corrupt jar", with([](auto& o) { o.corruptJar = true; }), "安装器已损坏："},
      {"profile not JSON", with([](auto& o) { o.profileNotJSON = true; }), "安装配置损坏："},
      {"checksum mismatch", with([](auto& o) { o.wrongChecksum = true; }),
       "下载 Forge 安装器失败："},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serving again replaces the installer of the case before, while the instance name below
    // differs for each case.
    fake::serveForgeInstaller(up, c.opts);
    env.Name = std::string("Broken ") + c.name;
    auto id = InstallForge(root, "1.20.1", "forge", c.opts.version, env);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().text().starts_with(c.prefix)) << id.error().text();
    EXPECT_FALSE(instanceExists(env.Name));
    if (c.opts.processorFails) {
      // Only the tail of a long output is shown.
      const std::string& text = id.error().text();
      // Drops the headline with the exit code, so the limit of 600 bytes is applied to the
      // processor's output alone.
      std::string shown = text.substr(text.find('\n') + 1);
      EXPECT_LE(shown.size(), 600u);
      // Both streams are caught; their order across the two pipes is not fixed.
      EXPECT_NE(shown.find("the last words of the processor"), std::string::npos) << shown;
      EXPECT_NE(shown.find("processor report line 99"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("report line 0\n"), std::string::npos);
    }
    // Outputs left from one case would let the next skip its processors, and the failure it
    // expects would not happen. The log goes too, so each case starts clean.
    fs::remove(gameDir() + "/" + fake::kProcessorLog);
    stdfs::remove_all(gameDir() + "/libraries/net/example");
  }
}

// The installer's temporary folder is made inside the game folder: one
// planted there as a link leading out takes nothing, and the install says so.
TEST_F(LoaderInstallTest, ForgeTemporaryFolderLinkedOutTakesNothing) {
  fake::ForgeInstaller opts;
  fake::serveForgeInstaller(up, opts);
  sandbox.mkdir("outside");
  QV_REQUIRE_SYMLINKS();
  // The target lies in the sandbox but outside the game folder, so anything unpacked through the
  // link would show up there.
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside"), gameDir() + "/.quillaven-tmp"));
  env.Name = "Linked";
  auto id = InstallForge(root, "1.20.1", "forge", opts.version, env);
  EXPECT_FALSE(id);
  EXPECT_TRUE(stdfs::is_empty(sandbox.file("outside")));
  EXPECT_FALSE(instanceExists("Linked"));
  // This removes the link and not its target, so TearDown's check does not look through it into
  // the outside folder.
  stdfs::remove(gameDir() + "/.quillaven-tmp");
}

TEST_F(LoaderInstallTest, NeoForgeFor1201ComesFromTheForgeArtifact) {
  fake::ForgeInstaller opts;
  opts.loader = "neoforge";
  opts.version = "1.20.1-47.1.106";
  fake::serveForgeInstaller(up, opts);
  // The catalogue is served under the "forge" artifact, where the 1.20.1 builds live. The empty
  // version then picks 47.1.106 over 47.1.3, and the stamp holds it without the game in front.
  fake::serveNeoForgeCatalogue(up, "forge", {"1.20.1-47.1.3", opts.version});
  auto id = InstallForge(root, "1.20.1", "neoforge", "", env);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "1.20.1-NeoForge");
  EXPECT_EQ(load(*id).QV->LoaderVer, "47.1.106");
}

TEST_F(LoaderInstallTest, LegacyForgeKeepsClientLibrariesOnModernAddresses) {
  // SetUp installs only 1.20.1, so the old game that this Forge inherits from has to be added
  // first.
  fake::FakeVersionOptions old;
  old.id = "1.7.10";
  old.javaMajor = 8;
  old.minecraftArguments = "--username ${auth_player_name}";
  ASSERT_TRUE(fake::installFakeVersion(gameDir(), old));
  fake::ForgeInstaller opts;
  opts.game = "1.7.10";
  // The game stands at both ends of this version. The stamp keeps only the middle, 10.13.4.1614,
  // while the library path further down uses the full text.
  opts.version = "1.7.10-10.13.4.1614-1.7.10";
  opts.legacy = true;
  fake::serveForgeInstaller(up, opts);
  env.Name = "Old Forge";
  auto id = InstallForge(root, "1.7.10", "forge", opts.version, env);
  ASSERT_TRUE(id) << id.error().text();
  Version v = load(*id);
  EXPECT_EQ(v.InheritsFrom, "1.7.10");
  EXPECT_EQ(v.Jar, "");
  EXPECT_EQ(v.MainClass, "net.minecraft.launchwrapper.Launch");
  ASSERT_EQ(v.Libraries.size(), 3u);  // the server-only one is gone
  EXPECT_EQ(v.Libraries[0].URL, "https://maven.minecraftforge.net/");
  EXPECT_EQ(v.Libraries[1].URL, "");
  EXPECT_EQ(v.Libraries[2].URL, "https://repo1.maven.org/maven2/");
  EXPECT_EQ(v.QV->LoaderVer, "10.13.4.1614");
  EXPECT_EQ(sandbox.read(".minecraft/libraries/com/typesafe/config/1.2.1/config-1.2.1.jar"),
            "config jar");
  EXPECT_TRUE(stdfs::exists(gameDir() +
                            "/libraries/net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/"
                            "forge-1.7.10-10.13.4.1614-1.7.10.jar"));
}

TEST_F(LoaderInstallTest, CreateInstanceNamesAndVanillaBranch) {
  // The tab and the two dot names are refused as well, with the same message, although it lists
  // only the visible characters.
  for (const char* bad : {"a/b", "a:b", "tab\there", ".", ".."}) {
    env.Name = bad;
    auto r = CreateInstance(root, "1.20.1", "", "", env);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "实例名不能包含 \\ / : * ? \" < > |");
  }
  // An empty name falls back to the game version. That is the base instance already installed, so
  // here an existing id is no error: it is stamped and returned.
  env.Name = "";
  auto plain = CreateInstance(root, "1.20.1", "", "", env);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, "1.20.1");
  EXPECT_EQ(load("1.20.1").QV->Name, "1.20.1");

  env.Name = "My Survival";
  auto named = CreateInstance(root, "1.20.1", "", "", env);
  ASSERT_TRUE(named) << named.error().text();
  Version v = load("My Survival");
  // A named vanilla instance is a version of its own that inherits from the game, so the base
  // stays usable beside it.
  EXPECT_EQ(v.InheritsFrom, "1.20.1");
  EXPECT_EQ(v.Type, "release");
  EXPECT_EQ(v.QV->Game, "1.20.1");
  // A second time: refused before anything is fetched.
  up.resetHits();
  // Asking for fabric makes the count below meaningful, since that install would have to contact
  // the loader's service.
  auto again = CreateInstance(root, "1.20.1", "fabric", "", env);
  EXPECT_EQ(again.error().text(), "已存在名为「My Survival」的实例");
  EXPECT_EQ(up.totalHits(), 0);

  fake::serveFabricLike(up, "fabric", "1.20.1", {"0.16.10"});
  env.Name = "Modded";
  auto modded = CreateInstance(root, "1.20.1", "fabric", "", env);
  ASSERT_TRUE(modded) << modded.error().text();
  // With a loader given, CreateInstance has to reach the loader install and stamp the result under
  // the name from env.
  EXPECT_EQ(load("Modded").QV->Loader, "fabric");
}

}  // namespace
}  // namespace qv
