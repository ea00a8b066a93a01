/*
 * Checks how performance mods are chosen for an instance: which are already there, judged by file
 * name, and which slug of an entry the catalogue can supply for the loader. The choice takes the
 * catalogue as a callback, so the tests answer from a set and record what was asked. The last test
 * goes through InstallPerfMods itself with instances that need no download.
 */
#include <gtest/gtest.h>

#include <set>

#include "service/perf_mods.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

TEST(PerfMods, NamesLookAlikeWithoutCaseDashesOrBlanks) {
  const std::vector<std::string> mods = {"FerriteCore-6.0.1-fabric.jar", "Dynamic_FPS 3.4.jar",
                                         "embeddium-0.3.18+mc1.20.1.jar"};
  // Case, dashes, underscores and blanks are dropped on both sides, so ferrite-core matches
  // FerriteCore-6.0.1-fabric.jar although only one of them has a dash there.
  EXPECT_TRUE(hasModLike(mods, "ferrite-core"));
  EXPECT_TRUE(hasModLike(mods, "dynamic-fps"));
  EXPECT_TRUE(hasModLike(mods, "Embeddium"));
  EXPECT_FALSE(hasModLike(mods, "sodium"));
  EXPECT_FALSE(hasModLike({}, "lithium"));

  testing::TempDir dir;
  // A disabled mod still counts as present, so it is not installed a second time; a file that is
  // not a jar is left out.
  dir.write("mods/Lithium-0.11.jar.disabled", "");
  dir.write("mods/notes.txt", "");
  auto names = modNames(dir.path());
  EXPECT_TRUE(hasModLike(names, "lithium"));
  EXPECT_FALSE(hasModLike(names, "notes"));
}

TEST(PerfMods, ChoiceOfSlugPerEntry) {
  struct Case {
    const char* what;
    std::vector<std::string> mods;
    const char* loader;
    std::set<std::string> versions;  // "slug/loader" pairs the catalogue has
    const char* want;
  };
  // The first entry offers sodium and then embeddium, in order of preference. For quilt, both
  // slugs are tried with quilt builds before fabric ones: embeddium/quilt wins by that rule.
  const PerfModEntry renderer = kPerfMods[0];
  const Case cases[] = {
      {"first slug fits", {}, "fabric", {"sodium/fabric", "embeddium/fabric"}, "sodium"},
      {"second when the first has none", {}, "forge", {"embeddium/forge"}, "embeddium"},
      {"nothing fits", {}, "neoforge", {}, ""},
      {"the first present", {"sodium-fabric-0.5.jar"}, "fabric", {"sodium/fabric"}, ""},
      // Embeddium is a renderer like Sodium: adding Sodium beside it crashes the game.
      {"an alternative present", {"embeddium-0.3.jar"}, "fabric", {"sodium/fabric"}, ""},
      {"quilt takes a fabric build", {}, "quilt", {"sodium/fabric"}, "sodium"},
      {"quilt build first", {}, "quilt", {"embeddium/quilt"}, "embeddium"},
      {"fabric does not take quilt", {}, "fabric", {"sodium/quilt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    // Stands in for the catalogue and notes each question, so the test can also tell that none was
    // asked.
    auto has = [&](std::string_view slug, std::string_view loader) {
      asked.push_back(std::string(slug) + "/" + std::string(loader));
      return c.versions.contains(asked.back());
    };
    EXPECT_EQ(choosePerfMod(renderer, c.mods, c.loader, has), c.want);
    if (!c.mods.empty()) {
      EXPECT_TRUE(asked.empty()) << "no catalogue question for a satisfied entry";
    }
  }
  EXPECT_EQ(kPerfMods.size(), 7u);
  EXPECT_EQ(kPerfMods[2].slugs[0], "ferrite-core");
  EXPECT_EQ(kPerfMods[6].slugs[0], "dynamic-fps");
}

TEST(PerfMods, PlainGameInstanceGetsNothingAndAMissingOneFails) {
  testing::TempDir dir;
  dir.write("versions/v/v.json", R"({"id":"v","mainClass":"net.minecraft.client.main.Main"})");
  // No mod loader means an empty list and success, while an instance that does not exist is an
  // error.
  auto none = InstallPerfMods(Context::background(), dir.path(), "v", dir.file("versions/v"), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(
      InstallPerfMods(Context::background(), dir.path(), "gone", dir.file("versions/gone"), {}));
}

}  // namespace
}  // namespace qv
