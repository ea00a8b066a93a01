// Exporting an instance as a Modrinth pack, and importing the export again
// through the modpack import against the fake catalogue.
#include "content/pack_export.hpp"

#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "catalogue_env.hpp"
#include "content/instance_creation.hpp"
#include "content/modpack.hpp"
#include "content/pack_reader.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/version.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "support/links.hpp"

namespace qv::content {
namespace {

using nlohmann::json;

// Checks the mapping in both directions: loaderDependency gives the key and value stored in a
// pack, and packLoader must turn them back into the loader and version it started from. Forge
// drops the game prefix on the way out, so 1.20.1-47.2.0 is stored as 47.2.0 and gets the prefix
// back from the game version. The neoforge row for 1.20.1 keeps its prefix in the pack.
TEST(PackExportLoader, DependencyKeysTheImportReadsBack) {
  struct Case {
    std::string game, loader, version, key, value;
  } cases[] = {
      {"1.20.1", "fabric", "0.15.7", "fabric-loader", "0.15.7"},
      {"1.20.4", "quilt", "0.24.0", "quilt-loader", "0.24.0"},
      {"1.20.1", "forge", "1.20.1-47.2.0", "forge", "47.2.0"},
      {"1.20.1", "neoforge", "1.20.1-47.1.106", "neoforge", "1.20.1-47.1.106"},
      {"1.20.4", "neoforge", "20.4.190", "neoforge", "20.4.190"},
      {"1.20.1", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto d = loaderDependency(c.game, c.loader, c.version);
    EXPECT_EQ(d.key, c.key) << c.loader;
    EXPECT_EQ(d.value, c.value) << c.loader;
    // The row without a loader gives an empty key, so there is no dependency to read back.
    if (d.key.empty()) continue;
    // What the import makes of it is the instance's own loader version again.
    auto back = packLoader({{d.key, d.value}}, c.game);
    EXPECT_EQ(back.loader, c.loader);
    EXPECT_EQ(back.version, c.version);
  }
}

// Lays out one instance under run with files of each kind the export must tell apart: known to the
// catalogue, unknown but ticked, unknown and not ticked, and held open by the game.
class PackExportTest : public qv::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    env.cfg.GameDir = sandbox.file("game");
    env.cfg.Threads = 4;
    // Replaces the real loader install with a bare version record that inherits from the game, so
    // an import can finish without a loader being fetched. It ignores the loader name and version
    // it is given.
    creator = [](const Context& ctx, const std::string& game, const std::string&,
                 const std::string&, const InstallEnv& e) -> Result<std::string> {
      Version v;
      v.ID = e.Name;
      v.InheritsFrom = game;
      v.Type = "release";
      QV_TRY_STATUS(SaveVersion(ctx, e.cfg.GameDir, v));
      return e.Name;
    };
    // A context keeps the address of the value handed to it, so creator is a member; a local of
    // SetUp would be gone before a test body runs.
    root = root.with(creator);
    mod = modrinth.add(qv::testing::simpleProject("MOD1", "mod", "lib.jar"));
    rp = modrinth.add(qv::testing::simpleProject("RP1", "resourcepack", "pack.zip", {"minecraft"}));
    // These are the very bytes the catalogue publishes. That match is what lets the export list
    // the file as a download instead of packing it.
    sandbox.write("run/mods/lib.jar", mod.versions[0].files[0].content);
    sandbox.write("run/resourcepacks/pack.zip", rp.versions[0].files[0].content);
    // The catalogue has neither this jar nor left.jar. Only this one is ever ticked, so it has to
    // travel inside the archive while the other must not appear.
    sandbox.write("run/mods/own.jar", "a jar the catalogue does not know");
    sandbox.write("run/mods/left.jar", "unknown and not ticked");
    sandbox.write("run/config/a.toml", "a = 1");
    sandbox.write("run/config/sub/b.json", "{}");
    sandbox.write("run/options.txt", "fov:90");
    sandbox.write("run/saves/World/level.dat", "not ticked");
    sandbox.write("run/saves/World/session.lock", "held by the game");
  }
  // Creates the instances of this test's installs, handed down with `root`.
  InstanceCreator creator;

  // Builds the same export each time, varying only the ticked paths. Each path must pass
  // RelPath::check, since its value is taken without a test.
  PackExport request(std::vector<std::string> include) {
    PackExport p;
    p.runDir = sandbox.file("run");
    p.name = "My: Pack";
    p.versionId = "Src";
    p.game = "1.20.1";
    p.loader = "fabric";
    p.loaderVersion = "0.15.7";
    for (const auto& i : include) p.include.push_back(RelPath::check(i).value());
    // This is no complete image, yet an icon.png entry is expected in the archive, so the export
    // has to manage without decoding it.
    p.icon = "\x89PNG fake";
    p.iconType = "image/png";
    p.exportsDir = sandbox.file("data/exports");
    return p;
  }

  // Gives the entry names in archive order, or an empty list when the archive cannot be opened.
  // zip_discard closes it without writing anything back.
  static std::vector<std::string> entries(const std::string& file) {
    std::vector<std::string> out;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, nullptr);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
      out.push_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    zip_discard(z);
    return out;
  }
  // A missing archive or index leaves the text empty. Parsing with exceptions turned off then
  // gives a discarded value, which callers can detect with is_object.
  static json index(const std::string& file) {
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, nullptr);
    zip_file_t* f = z ? zip_fopen(z, "modrinth.index.json", 0) : nullptr;
    std::string text;
    char buf[4096];
    // The null test on f comes first, so nothing is read from an entry that did not open.
    // zip_fread returns 0 at the end and -1 on error, and both stop the loop.
    for (zip_int64_t n; f && (n = zip_fread(f, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    if (f) zip_fclose(f);
    if (z) zip_discard(z);
    return json::parse(text, nullptr, false);
  }

  // Used by the import half alone; exportPack does not receive it.
  InstallEnv env;
  fake::ModrinthProject mod, rp;
};

// Follows the files along both routes through a pack: catalogue files as downloads in the index,
// the rest as entries under overrides. The import then has to bring the two together again with
// the same bytes.
TEST_F(PackExportTest, RoundTripThroughTheImportGivesTheSameFiles) {
  auto written = exportPack(root, request({"config", "options.txt", "mods/own.jar"}));
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, sandbox.file("data/exports/My- Pack.mrpack"));

  json idx = index(*written);
  // Stops here on a discarded value, because looking up a key in one throws.
  ASSERT_TRUE(idx.is_object());
  EXPECT_EQ(idx["formatVersion"], 1);
  EXPECT_EQ(idx["game"], "minecraft");
  EXPECT_EQ(idx["dependencies"], (json{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}));
  // The two are lib.jar and pack.zip. Neither was ticked: files the catalogue knows are listed
  // anyway, while own.jar was ticked and is not among them.
  ASSERT_EQ(idx["files"].size(), 2u);
  for (const auto& f : idx["files"]) {
    std::string path = f["path"];
    std::string bytes = sandbox.read("run/" + path);
    EXPECT_EQ(f["hashes"]["sha1"], crypto::sha1Hex(bytes)) << path;
    EXPECT_EQ(f["hashes"]["sha512"], crypto::sha512Hex(bytes)) << path;
    EXPECT_EQ(f["fileSize"], bytes.size()) << path;
    EXPECT_EQ(f["env"], (json{{"client", "required"}, {"server", "optional"}})) << path;
    ASSERT_EQ(f["downloads"].size(), 1u);
    EXPECT_TRUE(std::string(f["downloads"][0]).starts_with("https://cdn.modrinth.com/")) << path;
  }
  auto names = entries(*written);
  // Sorted because the order of entries in the archive is not part of what is promised.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"icon.png", "modrinth.index.json", "overrides/config/a.toml",
                                      "overrides/config/sub/b.json", "overrides/mods/own.jar",
                                      "overrides/options.txt"}));

  auto imported = InstallMrpack(root, *written, "", env);
  ASSERT_TRUE(imported.status) << imported.status.error().text();
  std::string inst = sandbox.file("game/versions/" + imported.id);
  for (std::string rel : {"mods/lib.jar", "resourcepacks/pack.zip", "mods/own.jar", "config/a.toml",
                          "config/sub/b.json", "options.txt"}) {
    // A file that was not imported hashes as the word "missing", so the comparison fails with its
    // path and the loop goes on to the others.
    EXPECT_EQ(crypto::sha1Hex(fs::readFile(inst + "/" + rel).value_or("missing")),
              crypto::sha1Hex(sandbox.read("run/" + rel)))
        << rel;
  }
  EXPECT_FALSE(fs::exists(inst + "/mods/left.jar"));
  EXPECT_FALSE(fs::exists(inst + "/saves"));
}

// The steps share one sandbox and build on each other: the second export only gets a numbered name
// because the first archive is still in the exports folder.
TEST_F(PackExportTest, RefusesWhatWouldLeakOrNameNothing) {
  auto written = exportPack(root, request({"config", "saves/World"}));
  ASSERT_TRUE(written) << written.error().text();
  auto names = entries(*written);
  // Finding level.dat shows that the ticked world was walked, so the absence of session.lock means
  // it was skipped on its own.
  EXPECT_NE(std::find(names.begin(), names.end(), "overrides/saves/World/level.dat"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "overrides/saves/World/session.lock"),
            names.end());
  // A second export gets a name of its own.
  auto again = exportPack(root, request({"config"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, sandbox.file("data/exports/My- Pack (2).mrpack"));

  // One tick that matches nothing fails the whole export, although config exists, and the message
  // names the path.
  auto missing = exportPack(root, request({"config", "nothing-here"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "导出整合包失败：找不到 nothing-here");

  // Refused are parent steps at any depth, absolute paths, backslashes, the empty path, empty
  // parts and a "." part.
  for (std::string bad : {"../x", "a/../../b", "/etc/passwd", "a\\b", "", "a//b", "./a"})
    EXPECT_FALSE(RelPath::check(bad)) << bad;
  EXPECT_TRUE(RelPath::check("saves/New World"));

  // A link inside a ticked folder is not followed out of the instance.
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink("/etc/passwd", sandbox.file("run/config/passwd")));
  auto linked = exportPack(root, request({"config"}));
  // The link does not fail the export; it is left out and the other files of config are still
  // packed.
  ASSERT_TRUE(linked) << linked.error().text();
  for (const auto& e : entries(*linked)) EXPECT_EQ(e.find("passwd"), std::string::npos) << e;
}

TEST_F(PackExportTest, WritesOnlyOverridesTheImportTakesBack) {
  // Names the import would not take back as they are: a top entry starting
  // with "..", a backslash, bytes that are not UTF-8 (read elsewhere as
  // another code page), a control character. None of them stops the export.
  sandbox.write("run/..notes.txt", "top");
  // Both names pass RelPath::check when ticked, since only a part that is exactly ".." is a parent
  // step. They are still left out of the archive for starting with ".." at the top.
  sandbox.write("run/..saves/a.dat", "below");
#ifndef _WIN32
  // Names Windows cannot hold: there a backslash makes a folder, and names
  // are UTF-16, so they are never bytes of another code page.
  sandbox.write("run/config/a\\b", "odd");
  sandbox.write("run/config/caf\xe9.txt", "latin-1");
  // The bytes follow the UTF-8 bit pattern but give U+D800, which UTF-8 forbids, so a check of the
  // pattern alone would let this name through.
  sandbox.write("run/config/\xed\xa0\x80.txt", "a surrogate");
  sandbox.write("run/config/bell\x07.txt", "a control character");
#endif
  sandbox.write("run/config/..x", "kept: inside a folder it is a plain name");
  auto written = exportPack(root, request({"..notes.txt", "..saves", "config"}));
  ASSERT_TRUE(written) << written.error().text();

  zip_t* z = zip_open(written->c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(z, nullptr);
  std::vector<std::string> stored, readBack;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    // The prefix "overrides/" is 10 characters long, which leaves the path relative to the
    // instance.
    if (name.starts_with("overrides/")) stored.push_back(name.substr(10));
  }
  // Dropping the 6 characters of "/inst/" makes the import's destinations comparable with the
  // stored names. Equal lists mean the export wrote nothing that the import would skip or rename.
  for (const auto& o : packOverrides(z, "/inst")) readBack.push_back(o.dest.substr(6));
  zip_discard(z);
  std::sort(stored.begin(), stored.end());
  std::sort(readBack.begin(), readBack.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"config/..x", "config/a.toml", "config/sub/b.json"}));
  EXPECT_EQ(readBack, stored);
}

TEST_F(PackExportTest, ALongNameIsCutForTheFileAndKeptInTheIndex) {
#ifdef _WIN32
  // FIXME: under wine the archive library cannot make its temporary file
  // beside a name this long ("Failure to create temporary file"); not looked
  // into yet.
  GTEST_SKIP() << "the archive's temporary file beside a long name fails under wine";
#endif
  PackExport p = request({"config"});
  p.name.clear();
  for (int i = 0; i < 100; ++i) p.name += "雀岚";  // 600 bytes, 3 a character
  // The second pass exports the same name again, so the longer suffix must fit as well. With 3
  // bytes a character, 248 - 7 leaves room for 240 bytes of name, and 248 - 11 for 237.
  for (std::string suffix : {".mrpack", " (2).mrpack"}) {
    auto written = exportPack(root, p);
    ASSERT_TRUE(written) << written.error().text();
    std::string file = std::filesystem::path(*written).filename().string();
    EXPECT_LE(file.size(), 248u) << file;  // room for the temporary name's suffix
    ASSERT_TRUE(file.ends_with(suffix)) << file;
    // Cut between characters, never inside one.
    std::string kept = file.substr(0, file.size() - suffix.size());
    // Each character of the name takes 3 bytes, so a remainder would mean that one was cut in
    // half.
    EXPECT_EQ(kept.size() % 3, 0u) << file;
    EXPECT_TRUE(p.name.starts_with(kept)) << file;
    EXPECT_EQ(index(*written)["name"], p.name);
  }
}

TEST_F(PackExportTest, CatalogueDownIsAClearFailureAndWritesNothing) {
  // Both path prefixes fail, so no second source can answer. The export must then give up rather
  // than treat the catalogue's files as unknown and leave them out.
  up.fault("/v2/", fake::Fault{.status = 503});
  up.fault("/mirror/", fake::Fault{.status = 503});
  auto written = exportPack(root, request({"config"}));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text().starts_with("导出整合包失败：")) << written.error().text();
  EXPECT_FALSE(fs::exists(sandbox.file("data/exports/My- Pack.mrpack")));
}

}  // namespace
}  // namespace qv::content
