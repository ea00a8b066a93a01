/*
 * Tests how a version document that inherits from another is turned into one record, and what is
 * then derived from it: the jar name, the mod loader, the game version and the list of instances.
 * Two tests build Version values in memory to pin the merge and loader rules. The Chain tests
 * write documents into a sandboxed game folder, one folder per id, and read them back by id
 * through Resolve and the other lookups.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gamedata/game_version.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/maven.hpp"
#include "gamedata/resolve.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;

Library lib(std::string name) {
  Library l;
  l.Name = std::move(name);
  return l;
}

std::vector<std::string> names(const Version& v) {
  std::vector<std::string> out;
  for (const Library& l : v.Libraries) out.push_back(l.Name);
  return out;
}

// Pins which side wins for each field. The child's id and main class win, but assets and release
// time come from the parent even though the child sets them, and the type is taken from the parent
// because the child has none. InheritsFrom moves on to the parent's own parent, so a caller can
// keep merging up the chain, and the parent's instance record is not passed down.
TEST(Merge, ChildLibrariesFirstAndParentDuplicatesDropped) {
  Version parent;
  parent.ID = "1.20.1";
  parent.Type = "release";
  parent.MainClass = "net.minecraft.client.main.Main";
  parent.Assets = "5";
  parent.ReleaseTime = "2023";
  parent.Libraries = {lib("org.ow2.asm:asm:9.3"), lib("org.lwjgl:lwjgl:3.3.1"),
                      lib("org.lwjgl:lwjgl:3.3.1:natives-windows")};
  parent.Arguments = ArgumentLists{{Arg{{}, {"--p"}}}, {Arg{{}, {"-Dp"}}}};
  parent.InheritsFrom = "grand";
  parent.QV = InstanceMeta{.Name = "parent's"};

  Version child;
  child.ID = "fabric";
  child.InheritsFrom = "1.20.1";
  child.MainClass = "Knot";
  child.Assets = "ignored";
  child.ReleaseTime = "ignored";
  child.Libraries = {lib("org.ow2.asm:asm:9.6"), lib("net.fabricmc:fabric-loader:0.15.0"),
                     lib("org.lwjgl:lwjgl:3.2.2")};
  child.Arguments = ArgumentLists{{Arg{{}, {"--c"}}}, {}};

  Version m = merge(child, parent);
  EXPECT_EQ(m.ID, "fabric");
  EXPECT_EQ(m.InheritsFrom, "grand");
  EXPECT_FALSE(m.QV);
  EXPECT_EQ(m.Type, "release");
  EXPECT_EQ(m.MainClass, "Knot");
  EXPECT_EQ(m.Assets, "5");
  EXPECT_EQ(m.ReleaseTime, "2023");
  // Duplicates are matched without their version but with their classifier. The parent's asm 9.3
  // and lwjgl 3.3.1 give way to the child's 9.6 and 3.2.2, so the child wins even with the older
  // version, while the natives-windows entry has a key of its own and stays.
  EXPECT_EQ(names(m), (std::vector<std::string>{
                          "org.ow2.asm:asm:9.6", "net.fabricmc:fabric-loader:0.15.0",
                          "org.lwjgl:lwjgl:3.2.2", "org.lwjgl:lwjgl:3.3.1:natives-windows"}));
  // Arguments are joined rather than replaced, the parent's first: --p comes before --c. The child
  // adds no JVM arguments, so only the parent's -Dp is left there.
  ASSERT_TRUE(m.Arguments);
  ASSERT_EQ(m.Arguments->Game.size(), 2u);
  EXPECT_EQ(m.Arguments->Game[0].Value[0], "--p");
  EXPECT_EQ(m.Arguments->Game[1].Value[0], "--c");
  EXPECT_EQ(m.Arguments->JVM.size(), 1u);

  // Without arguments of its own the child keeps the parent's record.
  child.Arguments.reset();
  EXPECT_EQ(merge(child, parent).Arguments, parent.Arguments);
}

class Chain : public SandboxedTest {
 protected:
  std::string game() const { return sandbox.path(); }
  void put(const std::string& id, const std::string& text) const {
    sandbox.write("versions/" + id + "/" + id + ".json", text);
  }
  // The folder is created first because copy_file does not make directories. It also fails on an
  // existing target, so a test can place each id only once.
  void putFixture(const std::string& id, const std::string& rel) const {
    std::filesystem::create_directories(game() + "/versions/" + id);
    std::filesystem::copy_file(testing::fixturesDir() + "/" + rel, VersionJSON(game(), id));
  }
};

// Runs the merge rules on a real loader document and its real vanilla parent. The asset index,
// Java version, logging and client download checked below show that the parent's data reaches the
// merged record.
TEST_F(Chain, FabricOverRealVanilla) {
  QV_REQUIRE_FIXTURES();
  putFixture("1.20.1", "versions/1.20.1.json");
  const std::string fabric = "fabric-loader-0.14.22-1.20.1";
  putFixture(fabric, "loaders/fabric/fabric-loader-0.14.22-1.20.1.installer-written.json");

  auto v = Resolve(game(), fabric);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->ID, fabric);
  EXPECT_EQ(v->InheritsFrom, "");  // the top ancestor has none
  // The jar is named after the vanilla ancestor, not after the loader's own id.
  EXPECT_EQ(v->Jar, "1.20.1");
  EXPECT_EQ(v->MainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  ASSERT_TRUE(v->AssetIndex);
  EXPECT_EQ(v->AssetIndex->ID, "5");
  ASSERT_TRUE(v->JavaVersion);
  EXPECT_EQ(v->JavaVersion->MajorVersion, 17);
  ASSERT_TRUE(v->Logging && v->Logging->Client);
  EXPECT_EQ(v->Logging->Client->File.ID, "client-1.12.xml");
  EXPECT_TRUE(v->Downloads.contains("client"));
  ASSERT_TRUE(v->Arguments);
  // The parent's arguments come first, so the last JVM entry is the loader's; libraries run the
  // other way, so the first one is the loader's.
  EXPECT_EQ(v->Arguments->JVM.back().Value[0], "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(v->Libraries.front().Name, "net.fabricmc:tiny-mappings-parser:0.3.0+build.17");
  // Each library key appears once: the loader's asm replaced vanilla's.
  int asmCount = 0;
  for (const Library& l : v->Libraries) {
    if (libKey(l.Name) == "org.ow2.asm:asm") {
      ++asmCount;
      EXPECT_EQ(l.Name, "org.ow2.asm:asm:9.5");
    }
  }
  EXPECT_EQ(asmCount, 1);
  // DetectLoader works on a resolved record, while InstanceLoader starts from the folder and id;
  // both must agree, and plain vanilla gives an empty string.
  EXPECT_EQ(DetectLoader(*v), "fabric");
  EXPECT_EQ(InstanceLoader(game(), fabric), "fabric");
  EXPECT_EQ(InstanceLoader(game(), "1.20.1"), "");
  EXPECT_EQ(GameVersion(game(), fabric), "1.20.1");

  auto vanilla = Resolve(game(), "1.20.1");
  ASSERT_TRUE(vanilla);
  EXPECT_EQ(vanilla->Jar, "1.20.1");
}

// A missing parent is reported under the parent's name. A missing document that was asked for
// directly gives a read error that also answers isNotFound.
TEST_F(Chain, MissingParentAndUnreadableDocument) {
  put("child", R"({"inheritsFrom":"gone"})");
  auto v = Resolve(game(), "child");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "缺少前置版本 gone");

  auto none = Resolve(game(), "nope");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with("读取版本 nope 失败："));
  EXPECT_TRUE(none.error().isNotFound());
}

// The limit on parents is what ends a cycle, so a loop gives a usable record and no error.
// Starting at a, the parents loaded are b, a, b, a, b, a, b, a; the eighth is a, which names b as
// its parent. Libraries seen again are dropped as duplicates, which leaves one of each.
TEST_F(Chain, CyclesAndLongChainsStopAtEightParents) {
  put("a", R"({"inheritsFrom":"b","libraries":[{"name":"g:a:1"}],"arguments":{"game":["x"]}})");
  put("b", R"({"inheritsFrom":"a","libraries":[{"name":"g:b:1"}]})");
  auto v = Resolve(game(), "a");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->ID, "a");
  EXPECT_EQ(v->InheritsFrom, "b");  // still names the next parent
  EXPECT_EQ(names(*v), (std::vector<std::string>{"g:a:1", "g:b:1"}));
  EXPECT_EQ(v->Jar, "a");  // the eighth parent loaded

  // Documents n0 to n11 exist, and n11 names a parent that does not. Resolving n0 loads n1 to n8
  // and stops, so n9 is left as the next parent and the gap at n12 is never reached.
  for (int i = 0; i < 12; ++i) {
    put("n" + std::to_string(i), "{\"inheritsFrom\":\"n" + std::to_string(i + 1) + "\"}");
  }
  auto longChain = Resolve(game(), "n0");
  ASSERT_TRUE(longChain) << longChain.error().text();
  EXPECT_EQ(longChain->InheritsFrom, "n9");
  EXPECT_EQ(longChain->Jar, "n8");
}

// With no jar field in the chain, the top ancestor's id is used; a jar field in the child takes
// precedence.
TEST_F(Chain, JarComesFromTheDocumentsOrTheTopAncestor) {
  put("1.20.1", R"({"id":"1.20.1"})");
  put("named", R"({"inheritsFrom":"1.20.1"})");
  put("own", R"({"inheritsFrom":"1.20.1","jar":"custom"})");
  EXPECT_EQ(Resolve(game(), "named")->Jar, "1.20.1");
  EXPECT_EQ(Resolve(game(), "own")->Jar, "custom");
}

TEST_F(Chain, GameVersionWalksRecordsForeignFieldsAndIds) {
  put("Fabric Loader 1.20.1", R"({"mainClass":"x"})");
  put("my-pack", R"({})");
  put("pack-child", R"({"inheritsFrom":"my-pack"})");
  put("recorded", R"({"inheritsFrom":"my-pack","quillaven":{"game":"1.19.2"}})");
  put("patched",
      R"({"patches":[{"id":"fabric","version":"0.15"},{"id":"game","version":"1.18.2"}]})");
  put("client", R"({"clientVersion":"1.16.5","patches":[{"id":"game","version":"1.18.2"}]})");
  put("weird", R"({"clientVersion":7})");
  put("over-weird", R"({"inheritsFrom":"weird"})");
  struct Case {
    const char* id;
    const char* game;
    const char* foreign;
  };
  // The recorded game version beats the parent chain, clientVersion beats the patches list, and in
  // patches the entry with id "game" counts, not the first one. A clientVersion that is not a
  // string is ignored. Failing all these, the topmost id is used, reduced to the version number it
  // contains if there is one: "absent 1.12.2" gives 1.12.2 even without a document. The foreign
  // lookup returns an empty string for that id, as it does for inherited and recorded versions.
  const Case cases[] = {
      {"Fabric Loader 1.20.1", "1.20.1", "1.20.1"},
      {"my-pack", "my-pack", ""},
      {"pack-child", "my-pack", ""},
      {"recorded", "1.19.2", ""},
      {"patched", "1.18.2", "1.18.2"},
      {"client", "1.16.5", "1.16.5"},
      {"weird", "weird", ""},
      {"over-weird", "weird", ""},
      {"absent 1.12.2", "1.12.2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(GameVersion(game(), c.id), c.game);
    EXPECT_EQ(foreignGameVersion(game(), c.id), c.foreign);
  }
}

TEST(DetectLoader, RecordMainClassAndLibraries) {
  struct Case {
    const char* mainClass;
    const char* library;
    const char* loader;
  };
  // Rows that share a main class show the precedence. A Quilt library overrides the Fabric main
  // class, and a NeoForge library overrides the bootstrap launcher, which alone means forge.
  // Either a known main class or a known library is enough.
  const Case cases[] = {
      {"org.quiltmc.loader.impl.launch.knot.KnotClient", "", "quilt"},
      {"net.fabricmc.loader.impl.launch.knot.KnotClient", "org.quiltmc:quilt-loader:0.20", "quilt"},
      {"net.fabricmc.loader.impl.launch.knot.KnotClient", "", "fabric"},
      {"x", "net.fabricmc:fabric-loader:0.15.0", "fabric"},
      {"cpw.mods.bootstraplauncher.BootstrapLauncher", "net.neoforged:neoforge:21.1", "neoforge"},
      {"cpw.mods.bootstraplauncher.BootstrapLauncher", "", "forge"},
      {"net.minecraft.launchwrapper.Launch", "", "forge"},
      {"x", "net.minecraftforge:forge:1.20.1-47.2.0", "forge"},
      {"net.minecraft.client.main.Main", "org.lwjgl:lwjgl:3.3.1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loader);
    Version v;
    v.MainClass = c.mainClass;
    // An empty library string in the table means the version gets no library at all.
    if (*c.library) v.Libraries.push_back(lib(c.library));
    EXPECT_EQ(DetectLoader(v), c.loader);
  }
  // A loader stored in the instance record wins over what the main class suggests.
  Version recorded;
  recorded.MainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  recorded.QV = InstanceMeta{.Loader = "forge"};
  EXPECT_EQ(DetectLoader(recorded), "forge");
}

// The two listings differ on broken documents: ListInstances leaves out what does not parse, while
// InstanceIDs keeps it. A folder without its document and a stray file directly under versions
// appear in neither. Before anything is written both are empty, not an error.
TEST_F(Chain, ListsLoadableDocumentsInNameOrder) {
  EXPECT_TRUE(ListInstances(game()).empty());
  EXPECT_TRUE(InstanceIDs(game()).empty());
  put("b", R"({"type":"release"})");
  put("a", R"({"id":"a"})");
  put("broken", "{");
  put("我的世界 1.20", "{}");  // named as on disk, after the ASCII names in byte order
  sandbox.mkdir("versions/empty");
  sandbox.write("versions/file.json", "{}");
  std::vector<std::string> ids;
  for (const Version& v : ListInstances(game())) ids.push_back(v.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "我的世界 1.20"}));
  EXPECT_EQ(InstanceIDs(game()), (std::vector<std::string>{"a", "b", "broken", "我的世界 1.20"}));
}

}  // namespace
}  // namespace qv
