// Crashes that name a mod: each wording the loaders, Mixin and the JVM use,
// mapped to the installed jar the player should take out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/mod_metadata_cache.hpp"
#include "install/zip_maker.hpp"
#include "launch/diagnose.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using content::ModMetadata;

// Describes a mod in memory, so that most tests here need no jar on disk. Mixin configs come
// before native libraries, so a mod with only natives must pass an empty list first, as the voice
// chat entry does. The enabled flag is not set here and keeps its default until a test changes it.
ModMetadata mod(std::string file, std::string loader, std::vector<std::string> ids,
                std::string name, std::string version, std::vector<std::string> packages,
                std::vector<std::string> configs = {}, std::vector<std::string> natives = {}) {
  ModMetadata m;
  m.file = std::move(file);
  m.loader = std::move(loader);
  m.ids = std::move(ids);
  m.name = std::move(name);
  m.version = std::move(version);
  m.packages = std::move(packages);
  m.mixinConfigs = std::move(configs);
  m.natives = std::move(natives);
  return m;
}

// A small pack as the metadata reader would describe it.
std::vector<ModMetadata> pack() {
  // Built anew on each call, so a test can switch mods on and off without affecting the next case.
  // The entries are chosen to be easy to confuse: two Sodium builds share id and package, Ice and
  // Fire and Citadel share their first three package parts, as do Sodium and Lithium, and the
  // package "carpet" is a plain text prefix of "carpetfixes". The jar ict-1.1.jar does not
  // resemble its mod id, so it can only be found through the metadata.
  return {
      mod("iceandfire-2.1.jar", "forge", {"iceandfire"}, "Ice and Fire", "2.1",
          {"com.github.alexthe666.iceandfire"}),
      mod("citadel-1.0.jar", "forge", {"citadel"}, "Citadel", "1.0",
          {"com.github.alexthe666.citadel"}),
      mod("dontdropit-1.3.jar", "fabric", {"dontdropit"}, "Don't Drop It!", "1.3",
          {"leo.dontdropit"}, {"dontdropit.mixins.json"}),
      mod("ict-1.1.jar", "fabric", {"inventory_control_tweaks"}, "Inventory Control Tweaks", "1.1",
          {"com.ict"}, {"inventory_control_tweaks.mixins.json"}),
      mod("carpet-1.4.jar", "fabric", {"carpet"}, "Carpet", "1.4", {"carpet"},
          {"carpet.mixins.json"}),
      mod("carpet-fixes-1.16.jar", "fabric", {"carpet-fixes"}, "Carpet Fixes", "1.16",
          {"carpetfixes"}, {"carpet-fixes.mixins.json"}),
      mod("sodium-0.5.3.jar", "fabric", {"sodium"}, "Sodium", "0.5.3",
          {"me.jellysquid.mods.sodium"}),
      mod("sodium-0.5.8.jar", "fabric", {"sodium"}, "Sodium", "0.5.8",
          {"me.jellysquid.mods.sodium"}),
      mod("lithium-0.11.jar", "fabric", {"lithium"}, "Lithium", "0.11",
          {"me.jellysquid.mods.lithium"}),
      mod("perspektive-1.4.1.jar", "fabric", {"perspektive"}, "Perspektive", "1.4.1",
          {"de.dimadencep.perspektive"}),
      mod("spark-1.10.jar", "forge", {"spark"}, "spark", "1.10", {"me.lucko.spark"}),
      mod("voicechat-2.5.jar", "fabric", {"voicechat"}, "Simple Voice Chat", "2.5",
          {"de.maxhenkel.voicechat"}, {}, {"libopus4j.so"}),
      mod("patchouli-81.jar", "forge", {"patchouli"}, "Patchouli", "81", {"vazkii.patchouli"}),
  };
}

// What one case expects of the diagnosis. Title, fix and argument must match exactly, while the
// detail is only searched for a fragment.
struct Want {
  const char* title;
  // Either "disable", "java" or empty. "disable" also turns on the check of the button label in
  // the loop below.
  const char* fix;
  // The jar's file name for "disable", not the mod id, and a Java major version for "java". It is
  // empty when no fix is offered, as for a loader that has to be changed in the instance settings.
  const char* fixArg;
  // Null means the detail is not checked. In the conflict cases it names the other mod, the one
  // that is not to be disabled.
  const char* detailHas;
};

// Runs each log excerpt against the same pack and expects one particular jar. In a conflict that
// is the mod whose change was skipped: the redirect case skips dontdropit because
// inventory_control_tweaks got there first, so dontdropit-1.3.jar goes and the other is only
// mentioned. With duplicates it is the lower version, 0.5.3 rather than 0.5.8.
TEST(CrashModsTest, EachWordingNamesTheJar) {
  struct Case {
    // More than a label: names that begin with "metadata" change which jars are enabled below, so
    // renaming a case can change what it tests.
    const char* name;
    // Also decides which jars of a foreign loader stay enabled, because the loop looks for each
    // mod's first id in it.
    std::string text;
    std::string loader;
    Want want;
  } cases[] = {
      // Two mods' mixins at one target.
      {"redirect conflict",
       "[20:14:25] [Render thread/WARN]: @Redirect conflict. Skipping "
       "dontdropit.mixins.json:HandledScreenMixin->@Redirect::disable(I)V from mod dontdropit "
       "with priority 500, already redirected by "
       "inventory_control_tweaks.mixins.json:ClickMixin->@Redirect::intercept(I)V from mod "
       "inventory_control_tweaks with priority 1000\n",
       "fabric",
       {"模组冲突", "disable", "dontdropit-1.3.jar",
        "「Inventory Control Tweaks」（ict-1.1.jar）"}},
      {"overwrite conflict",
       "[19:34:15] [main/WARN]: Method overwrite conflict for method_5800 in "
       "carpet-fixes.mixins.json:itemFixes.ItemEntityMixin from mod carpet-fixes, previously "
       "written by carpet.mixins.ItemEntityMixin. Skipping method.\n",
       "fabric",
       {"模组冲突", "disable", "carpet-fixes-1.16.jar", "「Carpet」（carpet-1.4.jar）"}},
      // Mixin failures naming one mod.
      {"mixin apply failed",
       "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected "
       "critical error was encountered\nCaused by: "
       "org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [sodium.mixins.json:X] "
       "from phase [DEFAULT] in config [sodium.mixins.json] FAILED during APPLY\n"
       "Mixin apply for mod lithium failed lithium.mixins.json:ai.PoiMixin\n",
       "fabric",
       {"模组注入失败", "disable", "lithium-0.11.jar", "「Lithium」"}},
      {"invalid injection",
       "Caused by: org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: "
       "@ModifyArg annotation on onRender could not find any targets matching 'render' in "
       "net/minecraft/class_757 [PREINJECT Applicator Phase -> dontdropit.mixins.json:ScreenMixin "
       "from mod dontdropit]\n",
       "fabric",
       {"模组注入失败", "disable", "dontdropit-1.3.jar", nullptr}},
      {"injection error",
       "org.spongepowered.asm.mixin.injection.throwables.InjectionError: Critical injection "
       "failure: Variable modifier method inventory_control_tweaks.mixins.json:SlotMixin->"
       "@ModifyVariable::x(I)I failed validation\n",
       "fabric",
       {"模组注入失败", "disable", "ict-1.1.jar", nullptr}},
      // Duplicates, in each loader's words; the older build goes.
      {"forge 1.20 duplicate",
       "[main/ERROR]: Found duplicate mods:\n\tMod ID: 'sodium' from mod files: sodium-0.5.3.jar, "
       "sodium-0.5.8.jar\nnet.minecraftforge.fml.loading.EarlyLoadingException: Duplicate mods "
       "found\n",
       "forge",
       {"模组重复", "disable", "sodium-0.5.3.jar", "sodium-0.5.3.jar 和 sodium-0.5.8.jar"}},
      {"fabric old duplicate",
       "java.lang.RuntimeException: Duplicate mod ID: sodium! (sodium-0.5.3.jar, "
       "sodium-0.5.8.jar)\n",
       "fabric",
       {"模组重复", "disable", "sodium-0.5.3.jar", nullptr}},
      {"forge 1.12 duplicate",
       "[Client thread/FATAL]: Found a duplicate mod sodium at [mods/sodium-0.5.3.jar, "
       "mods/sodium-0.5.8.jar]\n",
       "forge",
       {"模组重复", "disable", "sodium-0.5.3.jar", nullptr}},
      {"provided by multiple",
       "Mod ID 'sodium' is provided by multiple mod files\n",
       "neoforge",
       {"模组重复", "disable", "sodium-0.5.3.jar", nullptr}},
      // The wrong loader.
      {"neoforge skips a fabric jar",
       "[main/WARN] [net.neoforged.fml.loading.moddiscovery.ModDiscoverer/SCAN]: Skipping jar. "
       "File mods\\perspektive-1.4.1.jar is a Fabric mod and cannot be loaded\n",
       "neoforge",
       {"模组装错了加载器", "disable", "perspektive-1.4.1.jar", "不能在 NeoForge 实例里使用"}},
      {"forge mod on neoforge",
       "[main/ERROR] (ModSorter) Missing or unsupported mandatory dependencies:\n\tMod ID: "
       "'forge', Requested by: 'patchouli', Expected range: '[1,)', Actual version: "
       "'[MISSING]'\n",
       "neoforge",
       {"模组装错了加载器", "disable", "patchouli-81.jar", "是 Forge 模组"}},
      {"metadata against the loader",
       "java.lang.IllegalStateException: something unrelated went wrong\n",
       "forge",
       {"模组装错了加载器", "disable", "dontdropit-1.3.jar", "是 Fabric 模组"}},
      // Loader and game versions.
      {"fabric loader too old",
       "\t - Mod 'Sodium' (sodium) 0.5.8 requires version 0.15.0 or later of mod 'Fabric "
       "Loader' (fabricloader), but only the wrong version is present: 0.14.2!\n",
       "fabric",
       {"加载器版本不对", "", "", "需要 Fabric Loader 0.15.0 or later"}},
      {"forge too old",
       "   Failure message: Mod patchouli requires forge 47.1.1 or above\n"
       "          Currently, forge is 47.1.0\n",
       "forge",
       {"加载器版本不对", "", "", "需要 Forge 47.1.1 or above，当前是 47.1.0"}},
      {"forge with formatting codes",
       "net.minecraftforge.fml.ModLoadingException: Mod \xC2\xA7"
       "epatchouli\xC2\xA7r requires "
       "\xC2\xA7"
       "6forge\xC2\xA7r \xC2\xA7o41 or above, and below 41.0.64\xC2\xA7r\n"
       "\xC2\xA7"
       "7Currently, \xC2\xA7"
       "6forge\xC2\xA7r\xC2\xA7"
       "7 is \xC2\xA7o41.0.98\n",
       "forge",
       {"加载器版本不对", "", "", "当前是 41.0.98"}},
      {"neoforge range",
       "\tMod ID: 'neoforge', Requested by: 'patchouli', Expected range: '[21.1.132,21.1.132]', "
       "Actual version: '21.1.230'\n",
       "neoforge",
       {"加载器版本不对", "", "", "需要 NeoForge [21.1.132,21.1.132]，当前是 21.1.230"}},
      {"fabric minecraft version",
       "\t - Mod 'Sodium' (sodium) 0.5.8 requires any version between 1.20.5 (inclusive) and "
       "1.20.6 (inclusive) of 'Minecraft' (minecraft), but only the wrong version is present: "
       "1.20.4!\n",
       "fabric",
       {"模组与游戏版本不匹配", "disable", "sodium-0.5.8.jar", "只支持 Minecraft between"}},
      {"neoforge minecraft version",
       "\tMod ID: 'minecraft', Requested by: 'spark', Expected range: '[1.21,1.21.1)', Actual "
       "version: '1.20.4'\n",
       "neoforge",
       {"模组与游戏版本不匹配", "disable", "spark-1.10.jar", nullptr}},
      // Exceptions inside a mod while ticking, drawing or starting.
      {"ticking entity",
       "Description: Ticking entity\n\njava.lang.ClassCastException: class A cannot be cast to "
       "class B\n\tat com.github.alexthe666.iceandfire.entity.EntityDragonFireCharge.onImpact("
       "EntityDragonFireCharge.java:115)\n\tat "
       "net.minecraft.entity.projectile.EntityFireball.onUpdate(EntityFireball.java:98)\n\tat "
       "com.github.alexthe666.citadel.server.Tick.run(Tick.java:4)\n",
       "forge",
       {"模组出错导致崩溃", "disable", "iceandfire-2.1.jar", "更新实体"}},
      {"ticking block entity",
       "Description: Ticking block entity\n\njava.lang.NullPointerException\n\tat "
       "net.minecraft.world.level.Level.tick(Level.java:1)\n\tat "
       "me.jellysquid.mods.lithium.common.Hopper.tick(Hopper.java:9)\n",
       "fabric",
       {"模组出错导致崩溃", "disable", "lithium-0.11.jar", "更新方块实体"}},
      {"server tick loop",
       "Description: Exception in server tick loop\n\njava.lang.IllegalStateException\n\tat "
       "me.lucko.spark.common.Sampler.stop(Sampler.java:3)\n",
       "forge",
       {"模组出错导致崩溃", "disable", "spark-1.10.jar", "运行世界"}},
      {"rendering overlay",
       "Description: Rendering overlay\n\njava.lang.RuntimeException\n\tat "
       "vazkii.patchouli.client.Book.render(Book.java:2)\n",
       "forge",
       {"模组出错导致崩溃", "disable", "patchouli-81.jar", "绘制界面"}},
      {"initializing game",
       "Description: Initializing game\n\njava.lang.NoSuchMethodError: x\n\tat "
       "de.maxhenkel.voicechat.Main.init(Main.java:1)\n",
       "fabric",
       {"模组出错导致崩溃", "disable", "voicechat-2.5.jar", "启动"}},
      // Java too new for the ASM inside a mod or the loader.
      {"asm major version",
       "java.lang.IllegalArgumentException: Unsupported class file major version 65\n\tat "
       "org.objectweb.asm.ClassReader.<init>(ClassReader.java:199)\n",
       "fabric",
       {"Java 版本太新", "java", "17", "Java 21"}},
      // A mod's own native library.
      {"mod native crash",
       "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n#  SIGSEGV (0xb) "
       "at pc=0x1, pid=1, tid=2\n#\n# Problematic frame:\n# C  [libopus4j.so+0x1f00]  "
       "opus_decode+0x10\n#\n",
       "fabric",
       {"模组的本地库崩溃", "disable", "voicechat-2.5.jar", "libopus4j.so"}},
      {"unpacked native crash",
       "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n#  SIGSEGV (0xb) "
       "at pc=0x1, pid=1, tid=2\n#\n# Problematic frame:\n# C  "
       "[spark-fccdbadef2af0-libasyncProfiler.so.tmp+0x206f8]  JfrMetadata::type+0xbc\n#\n",
       "forge",
       {"模组的本地库崩溃", "disable", "spark-1.10.jar", nullptr}},
      // A prefix that another launcher put before every line.
      {"prefixed crash report",
       "Client> ---- Minecraft Crash Report ----\nClient> Description: Ticking entity\nClient> \n"
       "Client> java.lang.NullPointerException\nClient> \tat "
       "com.github.alexthe666.iceandfire.entity.Dragon.tick(Dragon.java:1)\n",
       "forge",
       {"模组出错导致崩溃", "disable", "iceandfire-2.1.jar", nullptr}},
  };
  for (auto& c : cases) {
    // The two Java numbers matter to the ASM case. Class file major version 65 belongs to Java 21
    // (65 - 44), the one in use, and the fix must go back to versionJava, so it expects "17". In
    // the fixture test the same wording has no versionJava to offer and expects no fix.
    RunFacts facts{.versionJava = 17, .javaMajor = 21, .loader = c.loader, .mods = pack()};
    // Only the jars the case is about stay enabled beside those of the instance's loader.
    for (auto& m : facts.mods) {
      // Forge jars count as belonging to a NeoForge instance. The pack has no jar marked
      // "neoforge", so without this a NeoForge case would keep only the mods its text mentions.
      bool sameFamily = m.loader == c.loader || (c.loader == "neoforge" && m.loader == "forge");
      // A foreign jar left enabled could be reported as made for the wrong loader and mask the
      // cause under test. One that the text names must stay, or it could not be found: in the
      // Forge 1.20 duplicate case both Sodium jars are Fabric mods and remain enabled because
      // "sodium" is in the log. Reading ids[0] requires every entry of pack() to have at least one
      // id.
      m.enabled = sameFamily || std::string_view(c.name).starts_with("metadata") ||
                  c.text.find(m.ids[0]) != std::string::npos;
    }
    // The line above enabled the whole pack for this name, and this narrows it to the Forge jars
    // plus one Fabric jar. The log text names no mod, so dontdropit-1.3.jar can only be found by
    // comparing its loader with that of the instance, and being the sole mismatch it makes the
    // answer unambiguous.
    if (std::string_view(c.name) == "metadata against the loader") {
      for (auto& m : facts.mods) m.enabled = m.loader == "forge" || m.file == "dontdropit-1.3.jar";
    }
    Diagnosis d = diagnoseEvidence(c.text, 1, "", facts);
    EXPECT_EQ(d.Title, c.want.title) << c.name << ": " << d.Detail;
    EXPECT_EQ(d.Fix, c.want.fix) << c.name;
    EXPECT_EQ(d.FixArg, c.want.fixArg) << c.name;
    // Searching for a null pointer would be undefined behaviour, so cases without a fragment have
    // to skip this.
    if (c.want.detailHas) {
      EXPECT_NE(d.Detail.find(c.want.detailHas), std::string::npos) << c.name << ": " << d.Detail;
    }
    // The string_view compares the characters, where two plain char pointers would be compared by
    // address. Calling rfind with position 0 can only match at the very start, so this checks the
    // prefix and leaves the mod name after it open.
    if (std::string_view(c.want.fix) == "disable") {
      EXPECT_EQ(d.FixLabel.rfind("停用 ", 0), 0u) << c.name;
    }
    // The limit counts bytes, not characters. The ellipsis takes three bytes in UTF-8, so cut
    // evidence may be 303 bytes long at most.
    EXPECT_LE(d.Evidence.size(), 300u + std::string("…").size()) << c.name;
  }
}

// Fixes the game version from which a Forge jar no longer suits NeoForge: 1.20.4 still accepts it
// and 1.20.5 does not. "26.1" has to count as later although it does not start with 1, while the
// snapshot "24w14a" must not be read as version 24. A snapshot or an empty version cannot be
// placed, so neither may lead to an accusation.
TEST(CrashModsTest, AForgeJarOnNeoForgeIsTheWrongLoaderOnlyWhereNeoForgeWantsItsOwn) {
  struct Case {
    const char* game;
    bool wrong;
  } cases[] = {{"1.20.1", false}, {"1.20.4", false}, {"1.20.5", true}, {"1.21.1", true},
               {"26.1", true},    {"24w14a", false}, {"", false}};
  for (const auto& c : cases) {
    // The text passed in below names no mod, so the answer depends on the loader, the game version
    // and the jars' metadata alone.
    RunFacts facts{.loader = "neoforge", .gameVersion = c.game, .mods = pack()};
    // An enabled Fabric jar could produce the same title whatever the game version, which would
    // hide the boundary being tested.
    for (auto& m : facts.mods) m.enabled = m.loader == "forge";
    Diagnosis d = diagnoseEvidence("java.lang.IllegalStateException: unrelated\n", 1, "", facts);
    // Compares two booleans, so the rows marked false accept any other title.
    EXPECT_EQ(d.Title == "模组装错了加载器", c.wrong) << c.game << ": " << d.Title;
  }
}

// Checks that suspects are ranked by where they appear in the stack trace and not by their place
// in the mod list, and that the fix goes to the first of them.
TEST(CrashModsTest, SuspectsComeInTheOrderOfTheTrace) {
  // The Minecraft, Mixin and Netty frames come first and have to be passed over. The mods then
  // appear as Lithium, Sodium, Ice and Fire, whereas pack() lists them the other way round, so a
  // result in list order would fail. The Lithium frame lies in a package called mixin and must
  // still count as Lithium's own code.
  std::string report =
      "Description: Ticking entity\n\njava.lang.NullPointerException\n"
      "\tat net.minecraft.world.entity.Entity.tick(Entity.java:1)\n"
      "\tat org.spongepowered.asm.mixin.Foo.bar(Foo.java:1)\n"
      "\tat io.netty.channel.Foo.bar(Foo.java:1)\n"
      "\tat me.jellysquid.mods.lithium.mixin.Foo.tick(Foo.java:3)\n"
      "\tat me.jellysquid.mods.sodium.client.Render.draw(Render.java:3)\n"
      "\tat com.github.alexthe666.iceandfire.Boot.run(Boot.java:3)\n";
  // Loader and game version are left unset, since Fabric and Forge mods stand side by side in this
  // trace.
  RunFacts facts{.mods = pack()};
  Diagnosis d = diagnoseEvidence(report, 1, "", facts);
  // Must stop the test on failure, because the lines below index up to the third entry. Exactly
  // three also means that the second Sodium jar is not listed as a suspect of its own.
  ASSERT_EQ(d.suspects.size(), 3u);
  // Both Sodium jars share packages; the enabled one listed first stands for them.
  EXPECT_EQ(d.suspects[0], (SuspectMod{"Lithium", "lithium-0.11.jar", "lithium"}));
  EXPECT_EQ(d.suspects[1].Name, "Sodium");
  EXPECT_EQ(d.suspects[2].File, "iceandfire-2.1.jar");
  // The jar to disable is the first suspect's, the mod nearest the top of the trace.
  EXPECT_EQ(d.FixArg, "lithium-0.11.jar");

  // Nothing of the platform ever becomes a suspect.
  RunFacts shaded{.mods = {mod("shady.jar", "forge", {"shady"}, "Shady", "1",
                               {"io.netty", "net.minecraft.client", "shady"})}};
  // shady.jar claims the package io.netty, and the report has a frame in io.netty.channel, so
  // matching on claimed packages alone would accuse it. A mod that bundles a library must not be
  // blamed for every frame of that library. No frame lies in the mod's own package, so the list
  // has to be empty.
  EXPECT_TRUE(diagnoseEvidence(report, 1, "", shaded).suspects.empty());
}

// Has a fixture of its own because its test writes real jars and needs the sandbox directory to
// put them in.
class CrashModsFolderTest : public qv::testing::SandboxedTest {};

// Jars built here, read by the metadata reader, against real crash reports.
TEST_F(CrashModsFolderTest, RealReportsNameTheirJars) {
  QV_REQUIRE_FIXTURES();
  using qv::testing::makeZip;
  const std::string mods = sandbox.mkdir("mods");
  // The class entries contain just "x", so the packages have to come from the paths inside the jar
  // and not from the bytecode. The mod is described by mcmod.info, the older Forge format, which
  // here is a JSON array.
  ASSERT_TRUE(makeZip(
      mods + "/iceandfire-1.12.2-1.9.1.jar",
      {{"mcmod.info", R"([{"modid":"iceandfire","name":"Ice and Fire","version":"1.9.1"}])"},
       {"com/github/alexthe666/iceandfire/entity/EntityDragonFireCharge.class", "x"},
       {"com/github/alexthe666/iceandfire/IceAndFire.class", "x"}}));
  // The newer Forge format, written in TOML and without a version. The package is a single word,
  // so this jar also covers a mod whose root package has no domain in front.
  ASSERT_TRUE(makeZip(
      mods + "/ironfurnaces-1.16.jar",
      {{"META-INF/mods.toml", "[[mods]]\nmodId=\"ironfurnaces\"\ndisplayName=\"Iron Furnaces\""},
       {"ironfurnaces/tileentity/BlockIronFurnaceTileBase.class", "x"},
       {"ironfurnaces/init/Registration.class", "x"}}));
  // The file name uses capitals where the mod id has none, so the expected fix must carry the name
  // as it is on disk. The mixin config is declared in fabric.mod.json but not packed as a file.
  ASSERT_TRUE(makeZip(
      mods + "/DontDropIt-1.3.jar",
      {{"fabric.mod.json",
        R"({"id":"dontdropit","name":"Don't Drop It!","mixins":["dontdropit.mixins.json"]})"},
       {"leo/dontdropit/mixin/HandledScreenMixin.class", "x"}}));
  // The reverse of the jar before it: the mixin config lies at the root of the archive but is not
  // declared in fabric.mod.json, and there are no classes. It is the other side of the redirect
  // conflict, so it is installed but never the jar to disable.
  ASSERT_TRUE(makeZip(mods + "/InventoryControlTweaks-1.1.jar",
                      {{"fabric.mod.json",
                        R"({"id":"inventory_control_tweaks","name":"Inventory Control Tweaks"})"},
                       {"inventory_control_tweaks.mixins.json", "{}"}}));
  // Holds no native library, so the native crash below cannot be tied to it through a bundled file
  // and has to be recognised by the mod itself.
  ASSERT_TRUE(makeZip(mods + "/spark-1.10.109-forge.jar",
                      {{"META-INF/mods.toml", "[[mods]]\nmodId=\"spark\"\ndisplayName=\"spark\""},
                       {"me/lucko/spark/forge/ForgeSparkMod.class", "x"}}));
  content::ModMetadataCache cache;
  // Takes the folder above, not the mods directory, so the jars have to lie in a subfolder called
  // "mods" to be found.
  auto folder = content::readModsFolder(sandbox.path(), cache);
  // One entry for each jar written above. If one were lost, the rows below would fail with
  // misleading titles, so the test ends here instead.
  ASSERT_EQ(folder.size(), 5u);

  // These four logs are also in the fixture test, where no mods are known. There the spark crash
  // is a general native crash without a fix, and the other three only point to the mods page. With
  // the folder known, each has to name a jar.
  struct Case {
    const char* file;
    const char* title;
    // Used twice: as the argument of the fix and as the file of the first suspect, which must be
    // the same jar.
    const char* fixArg;
    // The whole label, built with the mod's display name and not its file name, so
    // DontDropIt-1.3.jar appears as "Don't Drop It!".
    const char* label;
  } cases[] = {
      {"c_ticking_entity_iceandfire_classcast.txt", "模组出错导致崩溃",
       "iceandfire-1.12.2-1.9.1.jar", "停用 Ice and Fire"},
      {"c_ticking_block_entity_ironfurnaces.txt", "模组出错导致崩溃", "ironfurnaces-1.16.jar",
       "停用 Iron Furnaces"},
      {"a_redirect_conflict_dontdropit_vs_inventory_control_tweaks.txt", "模组冲突",
       "DontDropIt-1.3.jar", "停用 Don't Drop It!"},
      {"e_hs_err_spark_libasyncprofiler_forge_server_aarch64.txt", "模组的本地库崩溃",
       "spark-1.10.109-forge.jar", "停用 spark"},
  };
  for (const auto& c : cases) {
    // Reads the file here because readFixture sits in the unnamed namespace of another source file
    // and cannot be called from this one.
    std::ifstream in(qv::testing::fixturesDir() + "/crashes/" + c.file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Each row gets its own copy of the folder. Loader and Java versions stay unset, which lets
    // Forge and Fabric jars share it.
    RunFacts facts{.mods = folder};
    Diagnosis d = diagnoseEvidence(ss.str(), 1, "", facts);
    EXPECT_EQ(d.Title, c.title) << c.file << ": " << d.Detail;
    // Not a column of the table, since every row must end in disabling a jar.
    EXPECT_EQ(d.Fix, "disable") << c.file;
    EXPECT_EQ(d.FixArg, c.fixArg) << c.file;
    EXPECT_EQ(d.FixLabel, c.label) << c.file;
    // Guards the access to the first element on the next line, which would be undefined on an
    // empty list.
    ASSERT_FALSE(d.suspects.empty()) << c.file;
    EXPECT_EQ(d.suspects[0].File, c.fixArg) << c.file;
  }
}

}  // namespace
}  // namespace qv
