// Modpacks: packs built here at test time, installed against the fake
// catalogue with a recording stand-in for instance creation.
#include "content/modpack.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstring>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue_env.hpp"
#include "content/instance_creation.hpp"
#include "content/pack_reader.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/version.hpp"
#include "install/zip_maker.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"

namespace qv::content {
namespace {

using nlohmann::json;

// Forge versions get the game version in front: 47.2.0 on 1.20.1 becomes 1.20.1-47.2.0. NeoForge
// 47.1.106 is treated alike, but 20.4.190 stays as it is, and a version that already has the
// prefix does not get it twice. Without a loader both results are empty.
TEST(PackLoader, DependenciesToLoaders) {
  struct Case {
    std::map<std::string, std::string> deps;
    std::string game, loader, version;
  } cases[] = {
      {{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}, "1.20.1", "fabric", "0.15.7"},
      {{{"quilt-loader", "0.24.0"}}, "1.20.4", "quilt", "0.24.0"},
      {{{"neoforge", "47.1.106"}}, "1.20.1", "neoforge", "1.20.1-47.1.106"},
      {{{"neoforge", "1.20.1-47.1.106"}}, "1.20.1", "neoforge", "1.20.1-47.1.106"},
      {{{"neoforge", "20.4.190"}}, "1.20.4", "neoforge", "20.4.190"},
      {{{"forge", "47.2.0"}}, "1.20.1", "forge", "1.20.1-47.2.0"},
      // The first present in order wins; an empty value does not count.
      {{{"forge", "47.2.0"}, {"fabric-loader", ""}, {"quilt-loader", "0.1"}},
       "1.20.1",
       "quilt",
       "0.1"},
      {{{"minecraft", "1.20.1"}}, "1.20.1", "", ""},
  };
  for (const auto& c : cases) {
    auto got = packLoader(c.deps, c.game);
    EXPECT_EQ(got.loader, c.loader);
    EXPECT_EQ(got.version, c.version) << c.loader;
  }
}

TEST(PackNames, SanitizedAndUnique) {
  // Outer spaces are trimmed and each forbidden character becomes its own hyphen; runs are not
  // merged, so the closing *" gives two.
  EXPECT_EQ(sanitizeName("  Pack: Why? <1|2> \"a\\b/c*\"  "), "Pack- Why- -1-2- -a-b-c--");
  // Control characters are dropped, not replaced by a hyphen.
  EXPECT_EQ(sanitizeName("Tab\there"), "Tabhere");
  EXPECT_EQ(sanitizeName("雀岚 整合包"), "雀岚 整合包");
  // Names with nothing usable left, including the folder names "." and "..", fall back to a prefix
  // with a time stamp.
  for (std::string empty : {"", "   ", ".", "..", "\x01\x02"}) {
    std::string got = sanitizeName(empty);
    EXPECT_TRUE(got.starts_with("整合包-")) << got;
    // size() counts bytes and the Chinese prefix takes several per character, so the prefix is
    // measured the same way before adding the 9 for the stamp.
    EXPECT_EQ(got.size(), std::string("整合包-").size() + 9) << got;  // MMDD-HHMM
  }
  qv::testing::TempDir game;
  EXPECT_EQ(uniqueInstanceName(game.path(), "Pack"), "Pack");
  game.mkdir("versions/Pack");
  game.write("versions/Pack (2)", "a file counts too");
  // "Pack" is taken by a folder and "Pack (2)" by a file, so 3 is the first free number.
  EXPECT_EQ(uniqueInstanceName(game.path(), "Pack"), "Pack (3)");
}

// Records every creation and writes the document a real creation would.
struct CreatedInstance {
  std::string game, loader, loaderVersion, name;
};

// Runs InstallMrpack and InstallModpack against the fake catalogue. Instance creation is replaced
// by a lambda that notes its arguments in `created`, so a test can tell which instances were asked
// for, or that none were.
class ModpackTest : public qv::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    env.cfg.GameDir = sandbox.file("game");
    env.cfg.Threads = 8;
    // Saves a minimal version document under the instance's name, which Info reads back later. A
    // failed save is returned as an error, as a real creator could do.
    creator = [this](const Context& ctx, const std::string& game, const std::string& loader,
                     const std::string& loaderVersion, const InstallEnv& e) -> Result<std::string> {
      created.push_back({game, loader, loaderVersion, e.Name});
      Version v;
      v.ID = e.Name;
      v.InheritsFrom = game;
      v.Type = "release";
      QV_TRY_STATUS(SaveVersion(ctx, e.cfg.GameDir, v));
      return e.Name;
    };
    // Installs take the creator from the context, so `root` has to be replaced before a test body
    // uses it.
    root = root.with(creator);
    lib = modrinth.add(qv::testing::simpleProject("LIB1", "mod", "lib.jar"));
  }
  // Creates the instances of this test's installs, handed down with `root`.
  InstanceCreator creator;

  // One "files" element of an index.
  static json fileEntry(const std::string& path, const fake::ModrinthFile& f, json env = nullptr) {
    json e{{"path", path},
           {"hashes", {{"sha1", f.sha1}, {"sha512", f.sha512}}},
           {"downloads", {f.url}},
           {"fileSize", f.content.size()}};
    if (!env.is_null()) e["env"] = env;
    return e;
  }
  // The default dependencies describe a Fabric pack; tests pass their own to leave out the loader
  // or the game version.
  static json index(json files,
                    json deps = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}) {
    return json{{"formatVersion", 1},  {"game", "minecraft"}, {"versionId", "1.0"},
                {"name", "Test Pack"}, {"files", files},      {"dependencies", deps}};
  }
  // The counter gives each archive a new name, p1.mrpack, p2.mrpack and so on, so packs built in a
  // loop or within one test do not overwrite each other.
  std::string pack(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string file = sandbox.file("packs/p" + std::to_string(++packs) + ".mrpack");
    fs::makeDirs(sandbox.file("packs"));
    EXPECT_TRUE(qv::testing::makeZip(file, entries));
    return file;
  }
  std::string inst(const std::string& id, const std::string& rel) const {
    return sandbox.file("game/versions/" + id + "/" + rel);
  }
  // Every regular file under the sandbox outside the instance folders and packs.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(sandbox.path())) {
      // The generic form uses forward slashes on Windows too, which the folder checks below depend
      // on.
      std::string p = e.path().generic_string();
      if (p.find("/game/versions/") != std::string::npos ||
          p.find("/packs/") != std::string::npos || p.find("/cache/") != std::string::npos ||
          !e.is_regular_file()) {
        continue;
      }
      out.push_back(p);
    }
    return out;
  }

  InstallEnv env;
  std::vector<CreatedInstance> created;
  fake::ModrinthProject lib;
  int packs = 0;
};

TEST_F(ModpackTest, InstallsFilesAndOverridesInsideTheInstance) {
  const auto& f = lib.versions[0].files[0];
  // All entries point at the same downloadable file, so whether one is written depends only on its
  // path and its env.
  json files = json::array({
      fileEntry("mods/lib.jar", f),
      fileEntry("mods/server-only.jar", f, {{"client", "unsupported"}, {"server", "required"}}),
      fileEntry("mods/optional.jar", f, {{"client", "optional"}, {"server", "unsupported"}}),
      fileEntry("config/replaced.jar", f),
  });
  // Paths that try to leave the instance folder, from the index and as overrides.
  const std::vector<std::string> escapes = {"../escape.jar",
                                            "../../escape.jar",
                                            "mods/../../escape.jar",
                                            "/tmp/qv-escape.jar",
                                            sandbox.file("abs-escape.jar"),
                                            "..",
                                            ".",
                                            "",
                                            "..escape.jar"};
  // The same paths are tried as index entries here and as both kinds of override below, since each
  // route writes files of its own.
  for (const auto& e : escapes) files.push_back(fileEntry(e, f));

  std::vector<std::pair<std::string, std::string>> entries{
      {"modrinth.index.json", index(files).dump()},
      {"overrides/config/replaced.jar", "from overrides"},
      {"overrides/options.txt", "first"},
      {"client-overrides/options.txt", "client wins"},
      {"overrides/config/", ""},
      {"client-overrides/", ""},
      {"overrides/A.txt", "upper"},
      {"overrides/a.txt", "lower"},
      {"overrides/sub\\..\\..\\back.txt", "a plain name here"},
      {"C:/drive.txt", "not an override"},
      {"other/ignored.txt", "x"},
  };
  for (const auto& e : escapes) entries.emplace_back("overrides/" + e, "escaped");
  for (const auto& e : escapes) entries.emplace_back("client-overrides/" + e, "escaped");
  // A symbolic link in a ZIP is an entry whose content is the link's target.
  entries.emplace_back("overrides/link", "/etc/passwd");
  std::string file = pack(entries);
  {
    // Mark the last entry as a symbolic link, as a pack made on Unix could
    // (S_IFLNK, spelt out: Windows has no such mode).
    constexpr unsigned kUnixSymlink = 0120000u;
    zip_t* z = zip_open(file.c_str(), 0, nullptr);
    ASSERT_TRUE(z);
    zip_int64_t idx = zip_name_locate(z, "overrides/link", 0);
    ASSERT_GE(idx, 0);
    // For Unix entries the file mode sits in the upper 16 bits of the external attributes: 0120000
    // | 0777 is 0xA1FF, stored as 0xA1FF0000.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     (kUnixSymlink | 0777u) << 16);
    // libzip writes the change only when the archive is closed, so a failure here would leave the
    // link marked as a plain file.
    ASSERT_EQ(zip_close(z), 0);
  }

  // With no name given, the instance is called after the "name" in the index.
  auto r = InstallMrpack(root, file, "", env);
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(r.id, "Test Pack");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].game, "1.20.1");
  EXPECT_EQ(created[0].loader, "fabric");
  EXPECT_EQ(created[0].loaderVersion, "0.15.7");

  EXPECT_EQ(fs::readFile(inst(r.id, "mods/lib.jar")).value_or(""), f.content);
  EXPECT_TRUE(fs::isFile(inst(r.id, "mods/optional.jar")));
  // Files the client does not support are skipped, while optional ones are installed.
  EXPECT_FALSE(fs::exists(inst(r.id, "mods/server-only.jar")));
  // Overrides are applied over downloaded files, and client-overrides over overrides, so the later
  // source decides the content.
  EXPECT_EQ(fs::readFile(inst(r.id, "config/replaced.jar")).value_or(""), "from overrides");
  EXPECT_EQ(fs::readFile(inst(r.id, "options.txt")).value_or(""), "client wins");
  // Names that differ in case only are two files where the system tells them
  // apart; where it does not they are one, and the later entry wins, as for
  // any repeated override.
  const bool oneFile = platform::host().caseInsensitivePaths;
  EXPECT_EQ(fs::readFile(inst(r.id, "A.txt")).value_or(""), oneFile ? "lower" : "upper");
  EXPECT_EQ(fs::readFile(inst(r.id, "a.txt")).value_or(""), "lower");
  EXPECT_FALSE(fs::exists(inst(r.id, "link")));
  // A backslash separates folders on Windows but is an ordinary character on Unix. The entry is
  // left out on both.
  EXPECT_FALSE(fs::exists(inst(r.id, "sub\\..\\..\\back.txt")));
  EXPECT_FALSE(fs::exists(inst(r.id, ".quillaven-pack")));
  EXPECT_FALSE(fs::exists(inst(r.id, "drive.txt")));
  EXPECT_FALSE(fs::exists(inst(r.id, "ignored.txt")));
  // This path lies outside the sandbox, where strayFiles does not look, so it is checked
  // separately.
  EXPECT_FALSE(fs::exists("/tmp/qv-escape.jar"));
  // Comparing with an empty list makes a failure print the paths that got out.
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});

  auto info = Info(root, env.cfg.GameDir, r.id);
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->QV);
  EXPECT_TRUE(info->QV->Isolated);
  EXPECT_EQ(info->QV->Pack, "Test Pack");

  // The same pack again: a second instance with a number.
  auto again = InstallMrpack(root, file, "", env);
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.id, "Test Pack (2)");
}

TEST_F(ModpackTest, BrokenPacksFailBeforeAnyInstance) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: not a ZIP at all
    std::string wantPrefix;
  } cases[] = {
      {"not a zip", {}, "无法打开整合包："},
      {"no index", {{"overrides/a.txt", "x"}}, "这不是有效的 Modrinth 整合包"},
      {"broken index", {{"modrinth.index.json", "{\"name\": "}}, "整合包索引损坏："},
      {"no game version",
       {{"modrinth.index.json", index(json::array(), {{"fabric-loader", "0.15.7"}}).dump()}},
       "这不是有效的 Modrinth 整合包"},
      {"index in a folder",
       {{"sub/modrinth.index.json", index(json::array()).dump()}},
       "这不是有效的 Modrinth 整合包"},
  };
  for (const auto& c : cases) {
    std::string file;
    if (c.entries.empty()) {
      file = sandbox.write("packs/plain.mrpack", "this is not a zip archive");
    } else {
      file = pack(c.entries);
    }
    auto r = InstallMrpack(root, file, "", env);
    ASSERT_FALSE(r.status) << c.what;
    // Only the start is compared, because the messages that end in a colon go on with details of
    // the failure.
    EXPECT_TRUE(r.status.error().text().starts_with(c.wantPrefix))
        << c.what << ": " << r.status.error().text();
    // An empty id tells the caller that no instance was made; failures after creation return the
    // name instead.
    EXPECT_EQ(r.id, "") << c.what;
  }
  // The cases share one fixture, so a single check after the loop covers them all.
  EXPECT_TRUE(created.empty());
  EXPECT_FALSE(fs::exists(sandbox.file("game/versions")));
}

TEST(PackURLRule, HttpsToPublicHostsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://cdn.modrinth.com/data/AANobbMI/versions/1/sodium.jar", true},
      {"https://github.com/owner/repo/releases/download/1/x.jar", true},
      {"https://mod.mcimirror.top/data/x.jar", true},
      {"https://1.1.1.1/x.jar", true},
      {"http://cdn.modrinth.com/data/x.jar", false},
      {"ftp://cdn.modrinth.com/x.jar", false},
      {"https://user:pw@cdn.modrinth.com/x.jar", false},
      {"https://localhost/x.jar", false},
      {"https://LOCALHOST./x.jar", false},
      {"https://localhost:8080/x.jar", false},
      {"https://127.0.0.1/x.jar", false},
      {"https://127.1/x.jar", false},
      {"https://0x7f.1/x.jar", false},
      {"https://2130706433/x.jar", false},
      {"https://0177.0.0.1/x.jar", false},
      {"https://%31%32%37.0.0.1/x.jar", false},
      {"https://0/x.jar", false},
      {"https://[::1]/x.jar", false},
      {"https://[::ffff:127.0.0.1]/x.jar", false},
      {"https://[0:0:0:0:0:ffff:7f00:1]/x.jar", false},
      {"https://10.1.2.3/x.jar", false},
      {"https://172.20.0.5:8443/x.jar", false},
      {"https://192.168.178.1/x.jar", false},
      {"https://169.254.169.254/latest/meta-data", false},
      {"https://[fe80::1%25eth0]/x.jar", false},
      {"https://[fd00::1]/x.jar", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    Status st = packURLAllowed(url);
    EXPECT_EQ(st.has_value(), allowed) << url;
    if (!st) {
      // The message repeats the address exactly as the pack wrote it, not in a decoded or
      // normalised form.
      EXPECT_EQ(st.error().text(), std::string("整合包下载地址不被允许：") + url);
    }
  }
}

// Packs that ask for what the format does not allow are refused whole,
// before an instance exists, and nothing is fetched.
TEST_F(ModpackTest, PacksThatAskForTooMuchChangeNothing) {
  const auto& f = lib.versions[0].files[0];
  // Starts from a valid entry and replaces whole top-level keys. The merge is not deep, so passing
  // "hashes" with only sha1 really removes sha512.
  auto entry = [&](json changes) {
    json e = fileEntry("mods/lib.jar", f);
    e.update(changes);
    return e;
  };
  // 4 << 20 is 4,194,304 zero bytes, which at that ratio take up only about 4 KB in the pack.
  const std::string bomb(4 << 20, '\0');  // compresses about a thousand times
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string wantText;
  } cases[] = {
      {"plain http",
       {{"modrinth.index.json",
         index(json::array({entry({{"downloads", {"http://cdn.modrinth.com/data/x.jar"}}})}))
             .dump()}},
       "整合包下载地址不被允许：http://cdn.modrinth.com/data/x.jar"},
      {"loopback alternate",
       {{"modrinth.index.json",
         index(json::array({entry({{"downloads", {f.url, "https://127.1:9/x.jar"}}})})).dump()}},
       "整合包下载地址不被允许：https://127.1:9/x.jar"},
      {"no sha512",
       {{"modrinth.index.json",
         index(json::array({entry({{"hashes", {{"sha1", f.sha1}}}})})).dump()}},
       "整合包文件缺少校验值：mods/lib.jar"},
      {"no sha1",
       {{"modrinth.index.json",
         index(json::array({entry({{"hashes", {{"sha512", f.sha512}}}})})).dump()}},
       "整合包文件缺少校验值：mods/lib.jar"},
      {"no hashes",
       {{"modrinth.index.json", index(json::array({entry({{"hashes", json::object()}})})).dump()}},
       "整合包文件缺少校验值：mods/lib.jar"},
      {"backslash path",
       {{"modrinth.index.json",
         index(json::array({entry({{"path", "mods\\..\\..\\x.jar"}})})).dump()}},
       "非法文件名：mods\\..\\..\\x.jar"},
      {"overrides bomb",
       {{"modrinth.index.json", index(json::array()).dump()}, {"overrides/big.bin", bomb}},
       "整合包覆盖文件解压后过大"},
  };
  for (const auto& c : cases) {
    auto r = InstallMrpack(root, pack(c.entries), "", env);
    ASSERT_FALSE(r.status) << c.what;
    EXPECT_EQ(r.status.error().text(), c.wantText) << c.what;
    EXPECT_EQ(r.id, "") << c.what;
  }
  EXPECT_TRUE(created.empty());
  EXPECT_FALSE(fs::exists(sandbox.file("game/versions")));
  // The "loopback alternate" row lists a permitted address first, so zero requests shows that all
  // addresses are checked before any download starts.
  EXPECT_EQ(up.totalHits(), 0);
}

TEST_F(ModpackTest, RedirectsOutOfTheRuleAreNeverFollowed) {
  const auto& f = lib.versions[0].files[0];
  // What the redirects point at would pass both hashes.
  up.put("/secret", f.content);
  // The three targets are the test server's own address, the loopback address over https with the
  // server's port, and localhost by name.
  up.redirect("/data/R1/lib.jar", up.url("/secret"));
  up.redirect("/data/R2/lib.jar", "https://127.0.0.1:" + std::to_string(up.port()) + "/secret");
  up.redirect("/data/R3/lib.jar", "https://localhost/secret");
  for (const char* from : {"R1", "R2", "R3"}) {
    json e = fileEntry("mods/lib.jar", f);
    // The address in the index passes the rule for pack downloads, so only the redirect can be the
    // reason for the failure.
    e["downloads"] = {"https://cdn.modrinth.com/data/" + std::string(from) + "/lib.jar"};
    auto r = InstallMrpack(root, pack({{"modrinth.index.json", index({e}).dump()}}), from, env);
    ASSERT_FALSE(r.status) << from;
    // Addresses in the index are accepted, so the instance already exists when the download fails
    // and its name is reported.
    EXPECT_EQ(r.id, from);
    EXPECT_FALSE(fs::exists(inst(from, "mods/lib.jar"))) << from;
    // Shows that the first address was really requested, and the install did not fail earlier for
    // another reason.
    EXPECT_TRUE(up.hits("/data/" + std::string(from) + "/lib.jar") > 0) << from;
  }
  // The content would have matched both hashes, so only the missing request proves that the
  // redirect was not followed.
  EXPECT_EQ(up.hits("/secret"), 0);
}

TEST_F(ModpackTest, AFileWithTheWrongSha512IsNeverPlaced) {
  // A copy, so the catalogue's own record keeps its hash. The sha1 stays correct, which leaves the
  // sha512 check as the only one that can refuse the file.
  auto f = lib.versions[0].files[0];
  f.sha512 = crypto::sha512Hex("something else");
  std::string file = pack({{"modrinth.index.json", index({fileEntry("mods/lib.jar", f)}).dump()}});
  auto r = InstallMrpack(root, file, "Named", env);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "整合包文件校验失败：mods/lib.jar");
  EXPECT_EQ(r.id, "Named");
  EXPECT_FALSE(fs::exists(inst("Named", "mods/lib.jar")));
  EXPECT_FALSE(fs::exists(inst("Named", ".quillaven-pack")));
}

// The archive's directory may understate an entry; unpacking holds it to
// what was declared, since the total was checked against that.
TEST_F(ModpackTest, AnOverrideLargerThanDeclaredIsNotWritten) {
  // The large entry has to come first: its local header then starts at byte 0, which the fixed
  // offset below counts on.
  std::string file = pack({{"overrides/big.txt", std::string(1 << 20, 'a')},
                           {"modrinth.index.json", index(json::array()).dump()}});
  std::string bytes = fs::readFile(file).value();
  const uint32_t declared = 10;
  // The uncompressed size is 22 bytes into a local header and 24 bytes into a directory record.
  // Both are set to 10, so the two agree with each other but not with the 1,048,576 bytes that
  // come out.
  std::memcpy(&bytes[22], &declared, 4);  // the first local header's size
  size_t central = bytes.find("PK\x01\x02");
  // Without this stop, the write below would use npos + 24 as its offset.
  ASSERT_NE(central, std::string::npos);
  std::memcpy(&bytes[central + 24], &declared, 4);
  ASSERT_TRUE(fs::writeFileAtomic(file, bytes));

  auto r = InstallMrpack(root, file, "Liar", env);
  ASSERT_FALSE(r.status);
  // The declared 10 bytes pass the check on the total, so the instance is created and the failure
  // comes only while unpacking.
  EXPECT_EQ(r.id, "Liar");
  EXPECT_NE(r.status.error().text().find("压缩包条目大于其记录的大小"), std::string::npos)
      << r.status.error().text();
  EXPECT_FALSE(fs::exists(inst("Liar", "big.txt")));
}

TEST_F(ModpackTest, AFileWithTheWrongHashIsNeverPlaced) {
  auto f = lib.versions[0].files[0];
  // The right length for a SHA-1 in hex, but not this file's hash; the sha512 is left correct.
  f.sha1 = std::string(40, '0');
  std::string file =
      pack({{"modrinth.index.json", index(json::array({fileEntry("mods/lib.jar", f)})).dump()},
            {"overrides/options.txt", "x"}});
  auto r = InstallMrpack(root, file, "Named", env);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.id, "Named");  // the instance exists and is reported with the error
  EXPECT_FALSE(fs::exists(inst("Named", "mods/lib.jar")));
}

TEST_F(ModpackTest, CatalogueInstallTakesTheNewestVersionWithALoader) {
  std::string plain =
      pack({{"modrinth.index.json", index(json::array(), {{"minecraft", "1.20.1"}}).dump()}});
  std::string fabric =
      pack({{"modrinth.index.json",
             index(json::array({fileEntry("mods/lib.jar", lib.versions[0].files[0])})).dump()}});
  fake::ModrinthProject p;
  p.id = "PACK1";
  p.slug = "pack-one";
  p.title = "Pack: One?";
  p.type = "modpack";
  p.icon = "https://cdn.modrinth.com/icons/pack.png";
  // Versions are listed newest first. 2.0 has only "minecraft" as its loader, so it must be passed
  // over for the older 1.0, which has Fabric.
  p.versions.push_back({"PACK1-v2",
                        "2.0",
                        {"1.20.1"},
                        {"minecraft"},
                        {fake::ModrinthFile{"plain.mrpack", fs::readFile(plain).value()}},
                        {}});
  p.versions.push_back({"PACK1-v1",
                        "1.0",
                        {"1.20.1"},
                        {"fabric"},
                        {fake::ModrinthFile{"../fabric.mrpack", fs::readFile(fabric).value()}},
                        {}});
  modrinth.add(p);

  auto r = InstallModpack(root, "pack-one", "", env);
  ASSERT_TRUE(r.status) << r.status.error().text();
  // The name comes from the catalogue title, with ":" and "?" turned into hyphens, and not from
  // the index, which says "Test Pack".
  EXPECT_EQ(r.id, "Pack- One-");
  EXPECT_TRUE(fs::isFile(inst(r.id, "mods/lib.jar")));
  // The downloaded pack must not be left in the temporary folder. Its catalogue name starts with
  // "../", which is not kept in the path checked here.
  EXPECT_FALSE(fs::exists(sandbox.file("game/.quillaven-tmp/fabric.mrpack")));
  auto info = Info(root, env.cfg.GameDir, r.id);
  ASSERT_TRUE(info && info->QV);
  // The stored pack name is the title as the catalogue has it; only the instance name is cleaned.
  EXPECT_EQ(info->QV->Pack, "Pack: One?");
  EXPECT_EQ(info->QV->Icon, "https://cdn.modrinth.com/icons/pack.png");

  // Only plain-game versions: nothing installable.
  p.versions.pop_back();
  // Adding the project again under the same id replaces the earlier one, so the catalogue now
  // offers only version 2.0.
  modrinth.add(p);
  auto none = InstallModpack(root, "pack-one", "", env);
  ASSERT_FALSE(none.status);
  EXPECT_EQ(none.status.error().text(), "「Pack: One?」没有可安装的版本");
  // An unknown project has to come back as an error too, not as an empty success.
  auto missing = InstallModpack(root, "nope", "", env);
  EXPECT_FALSE(missing.status);
}

}  // namespace
}  // namespace qv::content
