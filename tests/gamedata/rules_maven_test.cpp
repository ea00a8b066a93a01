/*
 * Table-driven checks of three lookups: whether a rule list lets something through on a given
 * system, how a Maven coordinate becomes a path and a key, and which game version a piece of free
 * text names. The small builders at the top make the rules for the first group. Table rows run
 * under SCOPED_TRACE, so a failure names its row. The rule table is judged against both Windows
 * and Linux facts, which keeps its results independent of the machine running it.
 */
#include <gtest/gtest.h>

#include "gamedata/game_version.hpp"
#include "gamedata/maven.hpp"
#include "gamedata/rules.hpp"

namespace qv {
namespace {

// With no OS part and no features the rule is unconditional, so it matches on either system.
Rule allow() { return Rule{"allow", std::nullopt, {}}; }
Rule disallow() { return Rule{"disallow", std::nullopt, {}}; }
// An empty string sets no condition: the x86_64 row below leaves the name empty and matches both
// systems.
Rule onOS(std::string action, std::string name, std::string arch = "", std::string ver = "") {
  return Rule{std::move(action), OSRule{std::move(name), std::move(arch), std::move(ver)}, {}};
}
Rule withFeature(std::string name, bool value) {
  return Rule{"allow", std::nullopt, {{std::move(name), value}}};
}

TEST(RuleAllows, BothSystemTables) {
  struct Case {
    const char* what;
    std::vector<Rule> rules;
    bool windows;
    bool linux;
  };
  // The last matching rule decides. With allow, then disallow windows, Linux matches only the
  // first rule and passes, while Windows ends on the second and is refused. An empty list allows,
  // but a list in which nothing matches refuses, as the lone disallow osx shows.
  const Case cases[] = {
      {"empty list", {}, true, true},
      {"allow, disallow windows", {allow(), onOS("disallow", "windows")}, false, true},
      {"allow, disallow osx", {allow(), onOS("disallow", "osx")}, true, true},
      {"single disallow osx matches nothing", {onOS("disallow", "osx")}, false, false},
      {"allow windows only", {onOS("allow", "windows")}, true, false},
      {"allow linux only", {onOS("allow", "linux")}, false, true},
      {"windows with any version pattern", {onOS("allow", "windows", "", "^10\\.")}, true, false},
      {"arch x86 never matches", {onOS("allow", "", "x86")}, false, false},
      {"arch x86_64", {onOS("allow", "", "x86_64")}, true, true},
      {"unknown action counts as disallow",
       {allow(), Rule{"maybe", std::nullopt, {}}},
       false,
       false},
      {"later rule overrides", {disallow(), allow()}, true, true},
      {"feature required true, none given", {withFeature("is_demo_user", true)}, false, false},
      {"feature required false, none given", {withFeature("is_demo_user", false)}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ruleAllows(c.rules, nullptr, platform::windowsFacts()), c.windows);
    EXPECT_EQ(ruleAllows(c.rules, nullptr, platform::linuxFacts()), c.linux);
  }
  EXPECT_TRUE(ruleAllows({}, nullptr));  // the host table by default
}

TEST(RuleAllows, FeaturesComeFromTheCaller) {
  std::vector<Rule> custom{withFeature("has_custom_resolution", true)};
  FeatureMap on{{"has_custom_resolution", true}};
  FeatureMap off{{"has_custom_resolution", false}};
  EXPECT_TRUE(ruleAllows(custom, &on));
  EXPECT_FALSE(ruleAllows(custom, &off));
  EXPECT_FALSE(ruleAllows(custom, nullptr));
  // The map is present but lacks this key, which counts as false and so fails a rule that requires
  // true.
  EXPECT_FALSE(ruleAllows({withFeature("is_demo_user", true)}, &on));
}

TEST(Maven, PathsAndKeys) {
  struct Case {
    const char* coords;
    const char* path;
    const char* key;
  };
  // Dots in the group become folders, a fourth part is appended to the file name, and the text
  // after @ replaces the jar extension. The key drops the version but keeps the classifier, so two
  // versions of one library share a key while its natives keep their own. A fifth part is ignored.
  // With fewer than three parts the path is the coordinate without its @ suffix, and the key is
  // the coordinate unchanged.
  const Case cases[] = {
      {"org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6.jar", "org.ow2.asm:asm"},
      {"net.minecraftforge:forge:1.20.1-47.2.0:universal@zip",
       "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.zip",
       "net.minecraftforge:forge:universal"},
      {"org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", "org.lwjgl:lwjgl"},
      {"org.lwjgl:lwjgl:3.3.1:natives-windows",
       "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar", "org.lwjgl:lwjgl:natives-windows"},
      {"g:a:1:c:extra", "g/a/1/a-1-c.jar", "g:a:c"},
      {"de.oceanlabs.mcp:mcp_config:1.20.1@zip",
       "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip", "de.oceanlabs.mcp:mcp_config"},
      {"a:b", "a:b", "a:b"},
      {"a:b@zip", "a:b", "a:b@zip"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coords);
    EXPECT_EQ(MavenPath(c.coords), c.path);
    EXPECT_EQ(libKey(c.coords), c.key);
  }
}

TEST(VersionInText, FindsGameVersions) {
  struct Case {
    const char* text;
    const char* version;
  };
  const Case cases[] = {
      {"1.20.1", "1.20.1"},
      {"Fabric Loader 1.20.1", "1.20.1"},
      {"fabric-loader-0.14.22-1.20.1", "1.20.1"},
      {"1.8.9-forge1.8.9-11.15.1.2318", "1.8.9"},
      {"1.7.10-Forge10.13.4.1614-1.7.10", "1.7.10"},
      {"26.2", "26.2"},
      {"26.1-snapshot-1", "26.1"},
      {"23w13a", "23w13a"},
      {"my-pack", ""},
      {"0.14.22", ""},
      {"1.2.3.4", ""},
      {"31.1", ""},
      {"v1.21", "1.21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(versionInText(c.text), c.version);
  }
}

}  // namespace
}  // namespace qv
