// Installing catalogue projects: the folder per kind, the loader filter, and
// the walk through required dependencies.
#include "content/install_project.hpp"

#include <gtest/gtest.h>

#include "catalogue_env.hpp"
#include "platform/fs.hpp"

namespace qv::content {
namespace {

using qv::testing::simpleProject;

class InstallProjectTest : public qv::testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    game = sandbox.file("game");
    writeInstance(game, "Fab", "1.20.1", "fabric");
    run = sandbox.file("game/versions/Fab");
  }

  // A mod requiring the given projects.
  fake::ModrinthProject mod(const std::string& id, std::vector<std::string> required) {
    auto p = simpleProject(id, "mod", id + ".jar");
    for (auto& r : required) p.versions[0].dependencies.push_back({r, "", "required"});
    return modrinth.add(p);
  }

  ProjectInstall install(const std::string& ref) {
    return InstallProject(root, game, "Fab", run, {}, ref);
  }

  std::string game, run;
};

TEST_F(InstallProjectTest, EachKindLandsInItsFolder) {
  modrinth.add(simpleProject("RP", "resourcepack", "pack.zip", {"minecraft"}));
  modrinth.add(simpleProject("SH", "shader", "../../shader.zip", {"iris"}));
  modrinth.add(simpleProject("DP", "datapack", "data.zip", {"datapack"}));
  modrinth.add(simpleProject("MD", "mod", "mods/mod.jar", {"fabric"}));
  struct Case {
    std::string ref, file;
  } cases[] = {{"RP", "resourcepacks/pack.zip"},
               {"SH", "shaderpacks/shader.zip"},
               {"DP", "datapacks/data.zip"},
               {"MD-slug", "mods/mod.jar"}};
  for (const auto& c : cases) {
    auto r = install(c.ref);
    ASSERT_TRUE(r.status) << c.ref << ": " << r.status.error().text();
    EXPECT_TRUE(fs::isFile(run + "/" + c.file)) << c.ref;
  }
  // Other kinds are matched without the instance's loader.
  auto rp = modrinth.requests("/v2/project/RP/version");
  EXPECT_EQ(fake::FakeModrinth::param(rp.back(), "loaders"), "");
  EXPECT_EQ(fake::FakeModrinth::param(rp.back(), "game_versions"), R"(["1.20.1"])");
}

TEST_F(InstallProjectTest, NoFittingVersionNamesTheProject) {
  modrinth.add(simpleProject("FG", "mod", "forge.jar", {"forge"}));
  auto r = install("FG");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "「Title FG」没有适用于 1.20.1 fabric 的版本");
  EXPECT_FALSE(fs::exists(run + "/mods"));
}

TEST_F(InstallProjectTest, DependencyWalk) {
  // A needs B and C; B needs A back (a cycle) and D; C needs a project that
  // has no fitting version; E is already there by file name; the chain
  // D → F → G → H reaches deeper than four levels below A.
  mod("PA01", {"PB01", "PC01", "PE01"});
  mod("PB01", {"PA01", "PD01"});
  modrinth.add(simpleProject("PC01", "mod", "PC01.jar"));
  auto c = simpleProject("PC01", "mod", "PC01.jar");
  c.versions[0].dependencies.push_back({"PFORGE01", "", "required"});
  c.versions[0].dependencies.push_back({"", "SOMEVERSION", "required"});
  c.versions[0].dependencies.push_back({"POPT01", "", "optional"});
  modrinth.add(c);
  modrinth.add(simpleProject("PFORGE01", "mod", "f.jar", {"forge"}));
  mod("POPT01", {});
  mod("PE01", {});
  mod("PD01", {"PF01"});
  mod("PF01", {"PG01"});
  mod("PG01", {"PH01"});
  mod("PH01", {});
  sandbox.write("game/versions/Fab/mods/already-pe01-1.0.jar", "x");

  auto r = install("PA01");
  ASSERT_TRUE(r.status) << r.status.error().text();
  ASSERT_FALSE(r.titles.empty());
  EXPECT_EQ(r.titles.front(), "Title PA01");
  std::set<std::string> titles(r.titles.begin(), r.titles.end());
  EXPECT_EQ(r.titles.size(), titles.size());
  // Depths: A 0, B/C 1, D 2, F 3, G 4; H would be 5.
  EXPECT_EQ(titles, (std::set<std::string>{"Title PA01", "Title PB01", "Title PC01", "Title PD01",
                                           "Title PF01", "Title PG01"}));
  for (const char* f : {"PA01", "PB01", "PC01", "PD01", "PF01", "PG01"}) {
    EXPECT_TRUE(fs::isFile(run + "/mods/" + f + ".jar")) << f;
  }
  EXPECT_FALSE(fs::exists(run + "/mods/PH01.jar"));
  EXPECT_FALSE(fs::exists(run + "/mods/PE01.jar"));
  EXPECT_FALSE(fs::exists(run + "/mods/POPT01.jar"));
  // The cycle back to A fetched A once.
  EXPECT_EQ(modrinth.requests("/v2/project/PA01/version").size(), 1u);
}

TEST_F(InstallProjectTest, ModsKnownByHashAreNotInstalledAgain) {
  auto lib = mod("LIB", {});
  mod("USER", {"LIB"});
  // Installed under a name that does not mention the project.
  sandbox.write("game/versions/Fab/mods/renamed.jar", lib.versions[0].files[0].content);
  auto r = install("USER");
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(r.titles, std::vector<std::string>{"Title USER"});
  EXPECT_FALSE(fs::exists(run + "/mods/LIB.jar"));
}

TEST(InstalledMod, NameContainsTheIdIgnoringCase) {
  qv::testing::TempDir dir;
  dir.write("mods/Sodium-AANOBbMI-0.5.jar", "x");
  EXPECT_TRUE(installedMod(dir.file("mods"), "aanobbmi"));
  EXPECT_FALSE(installedMod(dir.file("mods"), "P7dR8mSH"));
  EXPECT_FALSE(installedMod(dir.file("missing"), "aanobbmi"));
}

}  // namespace
}  // namespace qv::content
