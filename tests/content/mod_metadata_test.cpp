// Reading what mod jars say about themselves: each metadata format from real
// files, jars built here with nested jars and classes, jars that must be
// skipped with a note, and the cache that keeps a jar from being read twice.
#include "content/mod_metadata.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/mod_metadata_cache.hpp"
#include "install/zip_maker.hpp"
#include "support/file_times.hpp"
#include "support/temp_dir.hpp"

namespace qv::content {
namespace {

using qv::testing::makeZip;
using qv::testing::SandboxedTest;

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// empty text themselves. Binary mode keeps the bytes as they are, line endings included.
std::string fixture(const std::string& name) {
  std::ifstream in(qv::testing::fixturesDir() + "/mods/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps the order of the list, so comparing the result checks the order of ids, packages or
// natives as well as their presence. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Writes each dependency as its id, a "?" if it is optional, a space and the version range, with
// ";" between them. The space is written even when there is no range, so expected strings can end
// in one, as in "jei? ".
std::string deps(const ModMetadata& m) {
  std::string out;
  for (const auto& d : m.depends)
    out += (out.empty() ? "" : ";") + d.id + (d.required ? "" : "?") + " " + d.versions;
  return out;
}

TEST(ModMetadataTest, RealMetadataFiles) {
  QV_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    const char* format;  // fabric, quilt, forge (mods.toml), neoforge, mcmod
    // The return value expected from the parser. The row with false also expects an empty loader,
    // ids and name, so a refused file must not leave half-read values behind.
    bool readable;
    const char* loader;
    const char* ids;
    const char* name;
    const char* depends;  // as deps() writes them, or nullptr to skip
  } cases[] = {
      {"fabric_lambdynamiclights.mod.json", "fabric", true, "fabric", "lambdynlights",
       "LambDynamicLights", "fabricloader >=0.8.0;fabric >=0.14.0;minecraft >=1.16"},
      {"fabric_viafabric.mod.json", "fabric", true, "fabric", "viafabric", "ViaFabric", nullptr},
      {"quilt_okzoomer.mod.json", "quilt", true, "quilt", "ok_zoomer", "Ok Zoomer", nullptr},
      {"quilt_lambdabettergrass.mod.json", "quilt", true, "quilt", "lambdabettergrass",
       "LambdaBetterGrass", nullptr},
      {"forge_create.mods.toml", "forge", true, "forge", "create", "Create",
       "forge [47.1.3,);minecraft [1.20,1.21);flywheel [1.0.0-alpha,2.0)"},
      {"forge_appleskin.mods.toml", "forge", true, "forge", "appleskin", "AppleSkin",
       "forge [47.0.12,)"},
      {"forge_mekanismadditions.mods.toml", "forge", true, "forge", "mekanismadditions",
       "Mekanism: Additions", "mekanism [9.8.2]"},
      {"neoforge_appleskin.mods.toml", "neoforge", true, "neoforge", "appleskin", "AppleSkin",
       nullptr},
      // Every value of this one is an unfilled build template: nothing to go by.
      {"neoforge_jei.mods.toml", "neoforge", false, "", "", "", nullptr},
      {"mcmod_opencomputers.info", "mcmod", true, "forge", "OpenComputers", "OpenComputers",
       "Forge [9.11.1.940,)"},
      {"mcmod_foamfix.info", "mcmod", true, "forge", "foamfix", "FoamFix", ""},
  };
  for (const auto& c : cases) {
    std::string text = fixture(c.file);
    // Missing fixtures read as empty text; stopping here keeps that apart from a parser refusing
    // real input.
    ASSERT_FALSE(text.empty()) << c.file;
    ModMetadata m;
    std::string_view f = c.format;
    // Forge and NeoForge files share one TOML reader, which is told the format by name; the other
    // three formats each have their own reader and need no hint.
    bool ok = f == "fabric"  ? readFabricModJson(text, m)
              : f == "quilt" ? readQuiltModJson(text, m)
              : f == "mcmod" ? readMcmodInfo(text, m)
                             : readModsToml(text, f, m);
    EXPECT_EQ(ok, c.readable) << c.file;
    EXPECT_EQ(m.loader, c.loader) << c.file;
    EXPECT_EQ(joined(m.ids), c.ids) << c.file;
    EXPECT_EQ(m.name, c.name) << c.file;
    // Versions in source templates are placeholders, never shown as versions.
    EXPECT_EQ(m.version.find("${"), std::string::npos) << c.file;
    // Build templates mark placeholders either as ${name} or as @NAME@, so both forms are looked
    // for.
    EXPECT_EQ(m.version.find('@'), std::string::npos) << c.file;
    // A null pointer skips the check, while an empty string, as for FoamFix, demands that no
    // dependencies are found.
    if (c.depends) {
      EXPECT_EQ(deps(m), c.depends) << c.file;
    }
  }
}

TEST(ModMetadataTest, OptionalDependenciesAreMarked) {
  const std::string toml = R"toml([[mods]]
modId="jade"
displayName="Jade"
[[dependencies.jade]]
modId="neoforge"
type="required"
versionRange="[20.4,)"
[[dependencies.jade]]
modId="jei"
type="optional"
)toml";
  ModMetadata neo;
  // The format passed in is "forge", so the "neoforge" expected below can only come from the
  // dependency list inside the file.
  ASSERT_TRUE(readModsToml(toml, "forge", neo));
  // A file in the old place that asks for NeoForge was written for it.
  EXPECT_EQ(neo.loader, "neoforge");
  EXPECT_EQ(deps(neo), "neoforge [20.4,);jei? ");

  // Quilt allows a dependency to be a bare string or an object. The bare "qsl" must come out as
  // required with no version range, the object with its optional flag and range.
  const std::string json =
      R"({"quilt_loader":{"id":"q","depends":["qsl",{"id":"sodium","optional":true,"versions":">=0.5"}]}})";
  ModMetadata quilt;
  ASSERT_TRUE(readQuiltModJson(json, quilt));
  EXPECT_EQ(deps(quilt), "qsl ;sodium? >=0.5");
}

class ModJarTest : public SandboxedTest {
 protected:
  // Builds a jar in the sandbox's mods folder, where readModsFolder(sandbox.path()) finds it, and
  // returns its full path. A failed build is reported but does not stop the test.
  std::string jar(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string file = sandbox.file("mods/" + name);
    std::filesystem::create_directories(sandbox.file("mods"));
    EXPECT_TRUE(makeZip(file, entries));
    return file;
  }
  // sandbox.read is given a path relative to the sandbox, so the root and the separator after it
  // are cut off: a root of 6 characters makes substr(7) start at "mods/". Works only for files
  // inside the sandbox.
  std::string bytesOf(const std::string& file) {
    return sandbox.read(file.substr(sandbox.path().size() + 1));
  }
};

TEST_F(ModJarTest, FabricJarWithNestedJarsAndClasses) {
  // The two inner jars are written to disk only to get their bytes, which are then packed into the
  // outer jar. One carries Fabric metadata and one Forge metadata, so nested jars are read in both
  // formats.
  std::string inner = jar("inner.jar", {{"fabric.mod.json", R"({"id":"fabric-api-base"})"}});
  std::string jarjar =
      jar("jarjar.jar", {{"META-INF/mods.toml", "[[mods]]\nmodId=\"mixinextras\""}});
  std::string file = jar(
      "sodium.jar", {{"fabric.mod.json",
                      R"({"id":"sodium","name":"Sodium","version":"0.5.8","provides":["rubidium"],
            "mixins":["sodium.mixins.json",{"config":"sodium-extra.mixins.json"}]})"},
                     {"META-INF/jars/fabric-api-base.jar", bytesOf(inner)},
                     {"META-INF/jarjar/mixinextras.jar", bytesOf(jarjar)},
                     {"me/jellysquid/mods/sodium/client/SodiumClientMod.class", "x"},
                     {"me/jellysquid/mods/sodium/mixin/core/MixinWindow.class", "x"},
                     {"net/caffeinemc/mods/sodium/api/Api.class", "x"},
                     {"Bare.class", "x"},
                     {"META-INF/versions/9/module-info.class", "x"},
                     {"sodium.mixins.json", "{}"},
                     {"natives/linux/libsodium_native.so", "x"}});
  ModMetadata m = readModJar(file);
  EXPECT_EQ(m.note, "");
  EXPECT_EQ(m.loader, "fabric");
  // The mod's own id comes first, followed by the ids it provides.
  EXPECT_EQ(joined(m.ids), "sodium,rubidium");
  EXPECT_EQ(m.name, "Sodium");
  EXPECT_EQ(m.version, "0.5.8");
  EXPECT_EQ(joined(m.nestedIds), "fabric-api-base,mixinextras");
  // The client and mixin.core classes are reported once under their shared parent, while the lone
  // Api class keeps its full package. Bare.class has no package and the class under META-INF must
  // add none.
  EXPECT_EQ(joined(m.packages), "me.jellysquid.mods.sodium,net.caffeinemc.mods.sodium.api");
  // Mixin configs may be listed as plain strings or as objects with a "config" key; both are
  // collected in order.
  EXPECT_EQ(joined(m.mixinConfigs), "sodium.mixins.json,sodium-extra.mixins.json");
  EXPECT_EQ(joined(m.natives), "libsodium_native.so");
}

TEST_F(ModJarTest, BadJarsAreSkippedWithANote) {
  // One byte over the limit, the smallest size that has to be refused.
  const std::string big(kMaxMetadataEntry + 1, ' ');
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"not a zip", sandbox.write("mods/text.jar", "hello, not a zip")},
      {"empty", sandbox.write("mods/empty.jar", "")},
      {"huge metadata", jar("huge.jar", {{"fabric.mod.json", big}})},
      {"hostile toml", jar("toml.jar", {{"META-INF/mods.toml",
                                         "[[mods]]\nmodId=\"a\"\n" + std::string(5000, '[')}})},
      {"broken json", jar("json.jar", {{"fabric.mod.json", "{\"id\": \"x\""}})},
  };
  // A jar cut short: the first half of a real one.
  std::string whole = bytesOf(jar("whole.jar", {{"fabric.mod.json", R"({"id":"whole"})"},
                                                {"a/B.class", std::string(4096, 'b')}}));
  // A ZIP keeps its directory at the end, so the first half has entries but no directory to find
  // them by.
  std::string cut = sandbox.write("mods/cut.jar", whole.substr(0, whole.size() / 2));
  for (const auto& c : cases) {
    ModMetadata m = readModJar(c.file);
    EXPECT_FALSE(m.note.empty()) << c.name;
    // The hostile TOML starts with a valid modId "a", so this also checks that nothing read before
    // the failure is kept.
    EXPECT_TRUE(m.ids.empty()) << c.name;
  }
  ModMetadata m = readModJar(cut);
  EXPECT_TRUE(m.ids.empty());
  EXPECT_FALSE(m.note.empty());
}

TEST_F(ModJarTest, FolderIsReadThroughTheCache) {
  std::string file = jar("a.jar", {{"fabric.mod.json", R"({"id":"alpha","name":"Alpha"})"}});
  // A disabled jar is still listed, with enabled set to false, while notes.txt is left out; hence
  // two results.
  jar("b.jar.disabled", {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"beta\""}});
  sandbox.write("mods/notes.txt", "x");
  ModMetadataCache cache;
  auto first = readModsFolder(sandbox.path(), cache);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].file, "a.jar");
  EXPECT_EQ(first[0].shownName(), "Alpha");
  EXPECT_EQ(first[1].file, "b.jar.disabled");
  EXPECT_FALSE(first[1].enabled);
  EXPECT_EQ(first[1].loader, "neoforge");
  // This jar gives no display name, so the file name is shown without ".jar.disabled".
  EXPECT_EQ(first[1].shownName(), "b");

  // Same size and time: the record is reused, not read again. The time is
  // set, not read back: Windows' C runtime reads whole seconds only.
  auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  ASSERT_TRUE(qv::testing::setModified(file, when));
  // Setting the time made the earlier record out of date, so this read stores a new one under the
  // fixed time, which the next steps rely on.
  ASSERT_EQ(readModsFolder(sandbox.path(), cache)[0].name, "Alpha");
  auto size = std::filesystem::file_size(file);
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'x'); }
  // Overwriting the file changed its time, so it is set back. The file now holds only "x" bytes,
  // and the name Alpha can come from nowhere but the cache.
  ASSERT_TRUE(qv::testing::setModified(file, when));
  EXPECT_EQ(readModsFolder(sandbox.path(), cache)[0].name, "Alpha");
  // A new time: read again, and now it is no jar.
  ASSERT_TRUE(qv::testing::setModified(file, when + std::chrono::seconds(5)));
  auto again = readModsFolder(sandbox.path(), cache)[0];
  EXPECT_EQ(again.name, "");
  EXPECT_FALSE(again.note.empty());
}

}  // namespace
}  // namespace qv::content
