/*
 * Tests the path from a version document, an account and settings to the process a launch starts.
 * The parts come first: removing repeated options, sizing the heap, server options, placeholders,
 * splitting. commandArguments is then compared with complete expected lists, so order counts as
 * much as content; it takes the host's facts as a parameter, which lets Linux and Windows lists be
 * checked on either system. BuildCommandTest runs BuildCommand on real documents in a sandbox, and
 * the last tests merge global and instance settings and put wrappers in front of Java.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "gamedata/instance_settings.hpp"
#include "launch/command.hpp"
#include "launch/command_parts.hpp"
#include "launch/run_folder.hpp"
#include "launch/wrapper.hpp"
#include "platform/host_facts.hpp"
#include "platform/memory.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using Args = std::vector<std::string>;

TEST(CommandParts, DedupeKeepsTheLastOfEachKeyInPlace) {
  struct Case {
    Args in, want;
  };
  // An option's key leaves out its value and the plus or minus sign, so -XX:+UseG1GC and
  // -XX:-UseG1GC collide. The later one stays where it stands and the earlier one is removed: in
  // the first row -Xmx1G remains behind -XX:+UseG1GC instead of moving to the place of -Xmx4096m.
  const Case cases[] = {
      {{"-Xmx4096m", "-XX:+UseG1GC", "-Xmx1G", "Main"}, {"-XX:+UseG1GC", "-Xmx1G", "Main"}},
      {{"-XX:+UseG1GC", "-XX:-UseG1GC", "Main"}, {"-XX:-UseG1GC", "Main"}},
      {{"-XX:G1NewSizePercent=20", "-XX:G1NewSizePercent=30", "M"},
       {"-XX:G1NewSizePercent=30", "M"}},
      {{"-Dfile.encoding=UTF-8", "-Da=1", "-Dfile.encoding=GBK", "M"},
       {"-Da=1", "-Dfile.encoding=GBK", "M"}},
      {{"-Dflag", "-Dflag", "M"}, {"-Dflag", "M"}},
      // The class path value is no main class, and neither it nor -cp has a key.
      {{"-cp", "a.jar", "-Xss1M", "-cp", "b.jar", "-Xss2M", "M"},
       {"-cp", "a.jar", "-cp", "b.jar", "-Xss2M", "M"}},
      // Options without a key may repeat; after the main class nothing is touched.
      {{"-ea", "-ea", "M", "-Xmx1G", "-Xmx1G"}, {"-ea", "-ea", "M", "-Xmx1G", "-Xmx1G"}},
      {{"-Xms1G", "-Xmx2G"}, {"-Xms1G", "-Xmx2G"}},
  };
  for (const Case& c : cases) EXPECT_EQ(dedupeJVM(c.in), c.want) << c.in.front();
}

TEST(CommandParts, AutoMemoryTable) {
  struct Case {
    int64_t total;
    bool modded;
    int want;
  };
  // The rows fit a quarter of the total, or a third for a modded game, raised to at least 2048 or
  // 4096 and capped at 8192, with 1536 MB left to the system: 16384 modded gives 5461, 32768
  // modded hits the cap, 3000 gives 1464 and 4096 modded gives 2560. Totals of 2048, 0 and -5 give
  // a flat 2048.
  const Case cases[] = {
      {16384, false, 4096}, {16384, true, 5461}, {32768, true, 8192}, {65536, false, 8192},
      {4096, true, 2560},   {2048, false, 2048}, {0, true, 2048},     {-5, false, 2048},
      {3000, false, 1464},  {2560, true, 1024},  {8192, false, 2048}, {8192, true, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(autoMemoryFor(c.total, c.modded), c.want) << c.total << " " << c.modded;
  }
}

TEST(CommandParts, ServerArgumentsAndQuickPlay) {
  struct Case {
    std::string version, server;
    Args want;
  };
  // Before 1.20 the address is split into host and port, with 25565 filled in. From 1.20 on it is
  // passed whole and no port is added. Text that is not an address gives an empty list, not a
  // partial one: no host, a space, shell characters, a six-digit port, or 254 characters where a
  // DNS name may have 253.
  const Case cases[] = {
      {"1.19.4", "mc.example.com:25570", {"--server", "mc.example.com", "--port", "25570"}},
      {"1.19.4", "mc.example.com", {"--server", "mc.example.com", "--port", "25565"}},
      {"1.20.1", "mc.example.com:25570", {"--quickPlayMultiplayer", "mc.example.com:25570"}},
      {"1.21", "10.0.0.1", {"--quickPlayMultiplayer", "10.0.0.1"}},
      {"26.2", "a.b", {"--quickPlayMultiplayer", "a.b"}},
      {"1.8.9", ":25565", {}},
      {"1.20.1", "mc.example.com 25565", {}},
      {"1.20.1", "a.com;rm -rf /", {}},
      {"1.19.4", "$(reboot)", {}},
      {"1.19.4", "host:123456", {}},
      {"1.19.4", "", {}},
      {"1.19.4", std::string(254, 'a'), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(serverArgs(c.version, c.server), c.want) << c.server;

  // The numbers are compared as numbers, so 2.0 and 26.1.1 count as later than 1.20. A
  // pre-release, a snapshot such as 23w13a and a bare "1" do not count, although 23 on its own
  // would be larger than 1.
  for (auto [v, want] : std::initializer_list<std::pair<const char*, bool>>{{"1.20", true},
                                                                            {"1.19.4", false},
                                                                            {"1.20-pre1", false},
                                                                            {"2.0", true},
                                                                            {"26.1.1", true},
                                                                            {"23w13a", false},
                                                                            {"1", false},
                                                                            {"0.30", false}}) {
    EXPECT_EQ(quickPlay(v), want) << v;
  }
}

TEST(CommandParts, PlaceholdersAndSplitting) {
  // The value of "name" looks like a placeholder itself, to show that filling makes a single pass.
  // "empty" is known but has no text, which is different from an unknown name.
  const Placeholders values{{"a", "1"}, {"name", "${a}"}, {"empty", ""}};
  struct Case {
    std::string in, want;
  };
  // Known names are replaced even by nothing, while unknown names and unfinished markers stay as
  // written. In "$${a}}" just the inner ${a} is a marker, so one dollar and one brace are left
  // around the 1.
  const Case cases[] = {
      {"${a}", "1"},        {"x${a}y${a}", "x1y1"},
      {"${name}", "${a}"},  // values are not filled again
      {"${empty}-", "-"},   {"${quickPlayPath}", "${quickPlayPath}"},
      {"${a", "${a"},       {"${}", "${}"},
      {"${a-b}", "${a-b}"}, {"$${a}}", "$1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fillPlaceholders(c.in, values), c.want) << c.in;

  // Splitting looks at white space alone. Quotes do not hold words together, so -Da="b c" becomes
  // two arguments, and ";rm" stays ordinary text.
  EXPECT_EQ(splitArgs("  -Xmx2G\t-Da=\"b c\" \n;rm "), (Args{"-Xmx2G", "-Da=\"b", "c\"", ";rm"}));
  EXPECT_TRUE(splitArgs(" \t ").empty());
  // A Chinese input method types U+3000 between options; U+00A0 and U+2003 are
  // white space as well. Other multi-byte text stays whole.
  EXPECT_EQ(splitArgs("-Xmx2G\u3000-XX:+UseZGC\u00a0\u2003-Dname=雀岚\u3000"),
            (Args{"-Xmx2G", "-XX:+UseZGC", "-Dname=雀岚"}));
  EXPECT_TRUE(splitArgs("\u3000\u3000").empty());
}

TEST(CommandParts, LanguageCodeAndMeminfo) {
  // Up to 1.10 the game gets zh_CN, from 1.11 on zh_cn. The parts have to be compared as numbers:
  // as text, "1.100" would sort before "1.11" and get the old spelling. The unreadable "1.x" falls
  // to the old form and the bare "1" to the new one.
  for (auto [v, want] :
       std::initializer_list<std::pair<const char*, const char*>>{{"1.8.9", "zh_CN"},
                                                                  {"1.10.2", "zh_CN"},
                                                                  {"1.11", "zh_cn"},
                                                                  {"1.20.1", "zh_cn"},
                                                                  {"1.x", "zh_CN"},
                                                                  {"1.100", "zh_cn"},
                                                                  {"26.2", "zh_cn"},
                                                                  {"1", "zh_cn"}}) {
    EXPECT_EQ(chineseLanguageCode(v), want) << v;
  }
  auto m = platform::parseMeminfo(
      "MemTotal:       16314980 kB\nMemFree:  100 kB\nMemAvailable:    9000000 kB\n");
  // kB are divided by 1024 and rounded down: 16314980 / 1024 is 15932.6 and 9000000 / 1024 is
  // 8789.06.
  EXPECT_EQ(m.totalMB, 15932);
  EXPECT_EQ(m.availableMB, 8789);
  EXPECT_EQ(platform::parseMeminfo("garbage").totalMB, 0);
  // Reads the real machine, so just the relations that hold on any machine are checked.
  auto here = platform::memStatus();
  EXPECT_GT(here.totalMB, 0);
  EXPECT_LE(here.availableMB, here.totalMB);
}

TEST(RunFolder, OfflineSkinGoesWhereTheModLooksAndNowhereElse) {
  testing::TempDir dir;
  const std::string data = dir.mkdir("data"), run = dir.file("run");
  // The ID names the source file, abc.png, and the player name names the copy, Steve.png.
  Account steve{.ID = "abc", .Name = "Steve", .Type = "offline"};
  InstallOfflineSkin(data, run, steve);  // no skin yet: nothing happens
  // Without a skin not even the run folder is created.
  EXPECT_FALSE(std::filesystem::exists(run));
  dir.write("data/skins/abc.png", "png");
  InstallOfflineSkin(data, run, steve);
  EXPECT_EQ(dir.read("run/CustomSkinLoader/LocalSkin/skins/Steve.png"), "png");
  // The second copy has to overwrite the first, or a changed skin would not reach the game.
  dir.write("data/skins/abc.png", "newer");
  InstallOfflineSkin(data, run, steve);
  EXPECT_EQ(dir.read("run/CustomSkinLoader/LocalSkin/skins/Steve.png"), "newer");

  // A name that would climb out of the skins folder writes nothing.
  for (const char* name : {"../../../escape", "a/b", "..", "a\\b"}) {
    Account odd = steve;
    odd.Name = name;
    InstallOfflineSkin(data, run, odd);
  }
  // From run/CustomSkinLoader/LocalSkin/skins three levels up is the run folder, which is where
  // the first name would have landed.
  EXPECT_FALSE(std::filesystem::exists(run + "/escape.png"));
  EXPECT_FALSE(std::filesystem::exists(run + "/CustomSkinLoader/LocalSkin/skins/a"));
  // Counts the files in the whole run folder, which also catches a copy under a name not checked
  // above. The one file is Steve.png.
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u);

  // The ID still has a skin on disk and the new name is a plain one, so the account type alone
  // holds the copy back.
  Account msa = steve;
  msa.Type = "msa";
  msa.Name = "Alex";
  InstallOfflineSkin(data, run, msa);
  EXPECT_FALSE(std::filesystem::exists(run + "/CustomSkinLoader/LocalSkin/skins/Alex.png"));

  // options.txt: written once, never replaced.
  chineseByDefault(run + "/new", "1.8.9");
  // The folder run/new did not exist before, so the call has to create it along with the file.
  EXPECT_EQ(dir.read("run/new/options.txt"), "lang:zh_CN\n");
  dir.write("run/new/options.txt", "lang:en_us\n");
  chineseByDefault(run + "/new", "1.20.1");
  EXPECT_EQ(dir.read("run/new/options.txt"), "lang:en_us\n");
}

// Links planted in the run folder or the data folder take the copy nowhere:
// a skins folder linked out is not written into, a skin linked to a file
// outside is not read, and a linked options.txt is left as it is.
TEST(RunFolder, PlantedLinksAreNotFollowed) {
  // The second folder lies apart from the data and run folders, so a followed link shows up as a
  // change or a copied secret there.
  testing::TempDir dir, outside;
  const std::string data = dir.mkdir("data"), run = dir.mkdir("run");
  outside.write("secret.png", "secret");
  outside.write("options.txt", "shared");
  dir.write("data/skins/abc.png", "png");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("secret.png"), dir.file("data/skins/out.png")));
  // Only the last folder is a link; its parents are real, so checking the top folder alone would
  // miss it.
  dir.mkdir("run/CustomSkinLoader/LocalSkin");
  ASSERT_TRUE(
      qv::testing::makeSymlink(outside.path(), dir.file("run/CustomSkinLoader/LocalSkin/skins")));
  InstallOfflineSkin(data, run, Account{.ID = "abc", .Name = "Steve", .Type = "offline"});
  EXPECT_FALSE(std::filesystem::exists(outside.file("Steve.png")));

  // Removes the link and leaves its target. The destination is now clean of links, so in the next
  // call the linked source skin is the one thing left to refuse.
  std::filesystem::remove(dir.file("run/CustomSkinLoader/LocalSkin/skins"));
  InstallOfflineSkin(data, run, Account{.ID = "out", .Name = "Alex", .Type = "offline"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("run/CustomSkinLoader/LocalSkin/skins/Alex.png")));

  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("options.txt"), dir.file("run/options.txt")));
  chineseByDefault(run, "1.20.1");
  EXPECT_EQ(outside.read("options.txt"), "shared");
  // Checks the link as well as its target: replacing the link with a new file would leave the
  // shared file intact and still be wrong.
  EXPECT_TRUE(qv::testing::isSymlink(dir.file("run/options.txt")));
}

// The argument list from a document, the inputs and the prepared paths,
// with no game folder at all.
class CommandArgumentsTest : public ::testing::Test {
 protected:
  // Uses ordered_json because the order of the arguments in the result matters. A document that
  // cannot be read is recorded as a failure and an empty Version is returned, so the caller's
  // comparison still runs.
  static Version doc(const char* json) {
    auto v = versionFromJSON(nlohmann::ordered_json::parse(json));
    EXPECT_TRUE(v) << (v ? "" : v.error().text());
    return v ? *v : Version{};
  }
  // The heap flag and the fixed tuning every game gets.
  static Args head(const std::string& heap) {
    // These are 17 entries, with the heap flag at index 0 and the launcher version at index 16.
    // BuildCommandTest checks fixed positions that depend on this count, so an added option shifts
    // them.
    return {heap,
            "-XX:+UseG1GC",
            "-XX:+UnlockExperimentalVMOptions",
            "-XX:G1NewSizePercent=20",
            "-XX:G1ReservePercent=20",
            "-XX:MaxGCPauseMillis=50",
            "-XX:G1HeapRegionSize=16M",
            "-XX:-OmitStackTraceInFastThrow",
            "-XX:-DontCompileHugeMethods",
            "-Dfile.encoding=UTF-8",
            "-Dstdout.encoding=UTF-8",
            "-Dstderr.encoding=UTF-8",
            "-Dlog4j2.formatMsgNoLookups=true",
            "-Dfml.ignoreInvalidMinecraftCertificates=true",
            "-Dfml.ignorePatchDiscrepancies=true",
            "-Dminecraft.launcher.brand=Quillaven",
            "-Dminecraft.launcher.version=" + std::string(kVersion)};
  }
  // Takes the first list by value and extends the copy, so calls can be nested freely.
  static Args cat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Removes arguments that match as a whole, not by key: "-Xmx3000m" must be written out in full.
  // A text that does not occur in the list is ignored without notice.
  static Args without(Args a, const Args& gone) {
    std::erase_if(a, [&](const std::string& x) { return std::ranges::count(gone, x) > 0; });
    return a;
  }
};

TEST_F(CommandArgumentsTest, Table) {
  // Has one JVM rule per system, of which just the host's may remain, and two game rules that
  // depend on features. The latter must not appear in the result, not even when a size is set.
  const char* modern = R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main",
    "assetIndex":{"id":"5"},
    "logging":{"client":{"argument":"-Dlog4j.configurationFile=${path}","file":{"id":"c.xml"}}},
    "arguments":{
      "game":["--username","${auth_player_name}","--version","${version_name}",
              "--gameDir","${game_directory}","--assetIndex","${assets_index_name}",
              {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"},
              {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],
               "value":["--width","${resolution_width}"]}],
      "jvm":[{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]},
             {"rules":[{"action":"allow","os":{"name":"linux"}}],"value":"-Dlinux=yes"},
             {"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dwindows=yes"},
             "-Djava.library.path=${natives_directory}","-cp","${classpath}"]}})";
  // The old form: game arguments in one string, the asset index named by "assets", and no JVM
  // list. The launcher therefore adds the heap dump option, the library path and the class path
  // itself.
  const char* legacy = R"({"id":"1.12.2","mainClass":"net.minecraft.client.main.Main",
    "assets":"1.12","minecraftArguments":
    "--username ${auth_player_name} --session ${auth_session} --assetsDir ${game_assets} --assetIndex ${assets_index_name} --userType ${user_type}"})";
  // The spaces inside -DFabricMcEmu belong to the value, so the argument must not be split or
  // trimmed. Its JVM list holds no -cp, and with no parent to inherit from, the expected lists for
  // this document have no class path.
  const char* fabric =
      R"({"id":"fabric","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
    "arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main ",
                                  "-Dfile.encoding=Cp1252"]}})";
  // Gathers the remaining placeholders. ${quickPlayPath} and ${not-a-name} have no value and must
  // come through unchanged.
  const char* placeholders = R"({"id":"p","mainClass":"M","arguments":{"jvm":[
    "-Dv=${launcher_version}/${launcher_name}/${version_type}",
    "-Dsep=${classpath_separator}","-Dlib=${library_directory}"],
    "game":["${auth_access_token}","${auth_session}","${auth_uuid}","${auth_xuid}",
            "${user_type}","${user_properties}","[${clientid}]","${quickPlayPath}",
            "${resolution_width}x${resolution_height}","${game_assets}","${not-a-name}"]}})";

  // Plain text to commandArguments; nothing under /g has to exist. The empty logConfig means no
  // log argument, even for the document that declares one.
  GameFolderLayout layout{.RunDir = "/g/run",
                          .nativesDir = "/g/versions/x/natives",
                          .assetsRoot = "/g/assets",
                          .gameAssets = "/g/assets",
                          .librariesDir = "/g/libraries",
                          .logConfig = "",
                          .classPath = {"/g/libraries/a.jar", "/g/versions/x/x.jar"},
                          .GameVersion = "1.20.1"};
  const Account steve{.ID = "uuid-steve", .Name = "Steve", .Type = "offline"};
  const Account alex{
      .ID = "uuid-alex", .Name = "Alex", .Type = "msa", .Token = "tok", .XUID = "2535"};
  const platform::HostFacts& linux = platform::linuxFacts();
  const platform::HostFacts& windows = platform::windowsFacts();

  struct Case {
    const char* name;
    const char* document;
    // Edits the case's own copies of the inputs and layout. A null function leaves the defaults as
    // they are.
    std::function<void(CommandInputs&, GameFolderLayout&)> change;
    const platform::HostFacts* host;
    // Total memory of the imagined machine. It matters just where MemoryMB is 0: 16384 gives the
    // modded Fabric case a third, 5461, and an unknown 0 gives 2048.
    int64_t machineMB;
    Args want;
  };
  const Case cases[] =
      {
          {"vanilla modern, rules filtered, log configuration", modern,
           [](CommandInputs&, GameFolderLayout& l) { l.logConfig = "/g/assets/log_configs/c.xml"; },
           &linux, 16384,
           cat(head("-Xmx3000m"), {"-Dlog4j.configurationFile=/g/assets/log_configs/c.xml",
                                   "-Dlinux=yes", "-Djava.library.path=/g/versions/x/natives",
                                   "-cp", "/g/libraries/a.jar:/g/versions/x/x.jar",
                                   "net.minecraft.client.main.Main", "--username", "Steve",
                                   "--version", "x", "--gameDir", "/g/run", "--assetIndex", "5"})},
          {"the other system's rules and separator", modern, nullptr, &windows, 16384,
           cat(head("-Xmx3000m"), {"-Dwindows=yes", "-Djava.library.path=/g/versions/x/natives",
                                   "-cp", "/g/libraries/a.jar;/g/versions/x/x.jar",
                                   "net.minecraft.client.main.Main", "--username", "Steve",
                                   "--version", "x", "--gameDir", "/g/run", "--assetIndex", "5"})},
          {"size from the settings once, full screen, never the document's rule entries", modern,
           [](CommandInputs& in, GameFolderLayout&) {
             // The launcher adds the size options itself. Had the document's has_custom_resolution
             // rule been let through as well, --width would appear twice.
             in.Width = 1280;
             in.Height = 720;
             in.Fullscreen = true;
           },
           &linux, 16384,
           cat(head("-Xmx3000m"),
               {"-Dlinux=yes", "-Djava.library.path=/g/versions/x/natives", "-cp",
                "/g/libraries/a.jar:/g/versions/x/x.jar", "net.minecraft.client.main.Main",
                "--username", "Steve", "--version", "x", "--gameDir", "/g/run", "--assetIndex", "5",
                "--width", "1280", "--height", "720", "--fullscreen"})},
          {"a width without a height sets no size", modern,
           [](CommandInputs& in, GameFolderLayout&) { in.Width = 1280; }, &linux, 16384,
           cat(head("-Xmx3000m"), {"-Dlinux=yes", "-Djava.library.path=/g/versions/x/natives",
                                   "-cp", "/g/libraries/a.jar:/g/versions/x/x.jar",
                                   "net.minecraft.client.main.Main", "--username", "Steve",
                                   "--version", "x", "--gameDir", "/g/run", "--assetIndex", "5"})},
          {"legacy minecraftArguments with a legacy asset root", legacy,
           [](CommandInputs&, GameFolderLayout& l) { l.gameAssets = "/g/run/resources"; }, &linux,
           16384,
           cat(head("-Xmx3000m"),
               {"-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump",
                "-Djava.library.path=/g/versions/x/natives", "-cp",
                "/g/libraries/a.jar:/g/versions/x/x.jar", "net.minecraft.client.main.Main",
                "--username", "Steve", "--session", "0", "--assetsDir", "/g/run/resources",
                "--assetIndex", "1.12", "--userType", "legacy"})},
          {"a loader's JVM arguments replace the fixed ones; automatic heap for a modded game",
           fabric, [](CommandInputs& in, GameFolderLayout&) { in.MemoryMB = 0; }, &linux, 16384,
           cat(without(head("-Xmx5461m"), {"-Dfile.encoding=UTF-8"}),
               {"-DFabricMcEmu= net.minecraft.client.main.Main ", "-Dfile.encoding=Cp1252",
                "net.fabricmc.loader.impl.launch.knot.KnotClient"})},
          {"automatic heap of an unknown machine", legacy,
           [](CommandInputs& in, GameFolderLayout&) { in.MemoryMB = 0; }, &linux, 0,
           cat(head("-Xmx2048m"),
               {"-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump",
                "-Djava.library.path=/g/versions/x/natives", "-cp",
                "/g/libraries/a.jar:/g/versions/x/x.jar", "net.minecraft.client.main.Main",
                "--username", "Steve", "--session", "0", "--assetsDir", "/g/assets", "--assetIndex",
                "1.12", "--userType", "legacy"})},
          {"placeholders of a signed-in player, the version and unknown names", placeholders,
           [&](CommandInputs& in, GameFolderLayout&) {
             // Switches to the signed-in account, whose token replaces the offline "0". A width
             // alone still fills ${resolution_width}x${resolution_height} as 854x0, but adds no
             // --width option.
             in.Player = alex;
             in.Width = 854;
           },
           &linux, 16384,
           cat(head("-Xmx3000m"),
               {"-Dv=" + std::string(kVersion) + "/Quillaven/Quillaven",
                "-Dsep=:", "-Dlib=/g/libraries", "M", "tok", "tok", "uuid-alex", "2535", "msa",
                "{}", "[]", "${quickPlayPath}", "854x0", "/g/assets", "${not-a-name}"})},
          {"the user's JVM arguments win where they stand", fabric,
           [](CommandInputs& in, GameFolderLayout&) {
             // Mixes plain, doubled and full-width spaces. The user's options come after the fixed
             // ones and before the document's, so -Xmx1G and -XX:-UseG1GC win, while the GBK
             // encoding loses to the document's later Cp1252.
             in.JvmArgs = " -Xmx1G\u3000-XX:-UseG1GC  -Dfile.encoding=GBK ";
           },
           &linux, 16384,
           cat(without(head("-Xmx3000m"), {"-Xmx3000m", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8"}),
               {"-Xmx1G", "-XX:-UseG1GC", "-DFabricMcEmu= net.minecraft.client.main.Main ",
                "-Dfile.encoding=Cp1252", "net.fabricmc.loader.impl.launch.knot.KnotClient"})},
          {"a server on 1.19.4 by host and port", fabric,
           [](CommandInputs& in, GameFolderLayout& l) {
             // The form of the server options follows the layout's GameVersion, not the document's
             // id, which is "fabric" here.
             in.Server = "play.example.org:25570";
             l.GameVersion = "1.19.4";
           },
           &linux, 16384,
           cat(without(head("-Xmx3000m"), {"-Dfile.encoding=UTF-8"}),
               {"-DFabricMcEmu= net.minecraft.client.main.Main ", "-Dfile.encoding=Cp1252",
                "net.fabricmc.loader.impl.launch.knot.KnotClient", "--server", "play.example.org",
                "--port", "25570"})},
          {"a server on 1.20.1 through quick play, default port elsewhere", fabric,
           [](CommandInputs& in, GameFolderLayout&) { in.Server = "play.example.org"; }, &linux,
           16384,
           cat(without(head("-Xmx3000m"), {"-Dfile.encoding=UTF-8"}),
               {"-DFabricMcEmu= net.minecraft.client.main.Main ", "-Dfile.encoding=Cp1252",
                "net.fabricmc.loader.impl.launch.knot.KnotClient", "--quickPlayMultiplayer",
                "play.example.org"})},
          {"a server text that is no address joins nothing", fabric,
           [](CommandInputs& in, GameFolderLayout&) { in.Server = "play.example.org 25570"; },
           &linux, 16384,
           cat(without(head("-Xmx3000m"), {"-Dfile.encoding=UTF-8"}),
               {"-DFabricMcEmu= net.minecraft.client.main.Main ", "-Dfile.encoding=Cp1252",
                "net.fabricmc.loader.impl.launch.knot.KnotClient"})},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id "x" is why --version shows x and not the document's id, and 3000 is the source of
    // -Xmx3000m in the expected lists.
    CommandInputs in{.GameDir = "/g", .ID = "x", .Player = steve, .MemoryMB = 3000};
    // A fresh copy for each case, so that a changed version or asset folder does not carry over to
    // the next one.
    GameFolderLayout l = layout;
    if (c.change) c.change(in, l);
    EXPECT_EQ(commandArguments(doc(c.document), in, l, *c.host, c.machineMB), c.want);
  }
}

// Real version documents in a game folder, with empty client jars.
class BuildCommandTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    QV_REQUIRE_FIXTURES();
    game = sandbox.mkdir("game");
    // Nothing is started in these tests; the path is just compared with the program of the built
    // command.
    java.Path = "/opt/java/bin/java";
    java.Version = "17.0.8";
    java.Major = 17;
    auto steve = OfflineAccount("Steve");
    ASSERT_TRUE(steve);
    player = *steve;
  }

  // Copies a fixture document into the folder under the given id. `jar` is the content of the
  // client jar, and an empty one creates no file, which the loader and failure tests depend on.
  // copy_file throws if the target exists, so an id can be added once per test.
  void addVersion(const std::string& fixture, const std::string& id, const std::string& jar = "") {
    std::filesystem::create_directories(game + "/versions/" + id);
    std::filesystem::copy_file(testing::fixturesDir() + "/" + fixture,
                               game + "/versions/" + id + "/" + id + ".json");
    if (!jar.empty()) sandbox.write("game/versions/" + id + "/" + id + ".jar", jar);
  }

  CommandInputs inputs(const std::string& id) {
    CommandInputs in;
    in.GameDir = game;
    in.ID = id;
    in.javaRT = java;
    in.Player = player;
    // A fixed heap size keeps the first argument the same on whatever machine runs the test.
    in.MemoryMB = 3000;
    return in;
  }

  // Besides returning the arguments, checks for each built command that it starts the chosen Java
  // in the run folder. A failed build is recorded and gives an empty list.
  Args build(const CommandInputs& in) {
    auto cmd = BuildCommand(Context::background(), in);
    EXPECT_TRUE(cmd) << (cmd ? "" : cmd.error().text());
    if (!cmd) return {};
    EXPECT_EQ(cmd->process.program, java.Path);
    EXPECT_EQ(cmd->process.workDir, cmd->RunDir);
    return cmd->process.args;
  }

  // Index of the first match, or -1. Tests compare two such indexes to check the order of options.
  static ptrdiff_t find(const Args& args, const std::string& a) {
    auto it = std::find(args.begin(), args.end(), a);
    return it == args.end() ? -1 : it - args.begin();
  }
  static std::string after(const Args& args, const std::string& a) {
    ptrdiff_t i = find(args, a);
    return i < 0 || i + 1 >= ptrdiff_t(args.size()) ? "<none>" : args[size_t(i) + 1];
  }
  static int count(const Args& args, const std::string& a) {
    return int(std::count(args.begin(), args.end(), a));
  }

  std::string game;
  Java java;
  Account player;
};

TEST_F(BuildCommandTest, LegacyDocumentGetsTheFourOldArgumentsAndItsGameArguments) {
  addVersion("versions/1.12.2.json", "1.12.2", "jar");
  // The log argument is added only when the file is on disk; the 1.20.1 test below covers the
  // opposite case.
  sandbox.write("game/assets/log_configs/client-1.12.xml", "<x/>");
  CommandInputs in = inputs("1.12.2");
  // Isolation makes the version's own folder the run folder, hence the --gameDir expected below.
  in.Isolated = true;
  Args args = build(in);
  const std::string natives = game + "/versions/1.12.2/" + platform::host().nativesFolder;
  const std::string runDir = game + "/versions/1.12.2";

  // Positions follow the order of assembly: the 17 fixed options at 0 to 16, the log configuration
  // at 17, the heap dump option, library path and class path at 18 to 21, then the main class at
  // 22.
  EXPECT_EQ(args[0], "-Xmx3000m");
  EXPECT_EQ(args[1], "-XX:+UseG1GC");
  EXPECT_EQ(args[16], "-Dminecraft.launcher.version=" + std::string(kVersion));
  EXPECT_EQ(args[17], "-Dlog4j.configurationFile=" + game + "/assets/log_configs/client-1.12.xml");
  EXPECT_EQ(args[18],
            "-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump");
  EXPECT_EQ(args[19], "-Djava.library.path=" + natives);
  EXPECT_EQ(args[20], "-cp");
  // The version's own jar comes last on the class path, after the libraries.
  EXPECT_TRUE(args[21].ends_with(platform::host().classPathSeparator + runDir + "/1.12.2.jar"))
      << args[21];
  EXPECT_NE(args[21].find(game + "/libraries/"), std::string::npos);
  EXPECT_EQ(args[22], "net.minecraft.client.main.Main");
  EXPECT_EQ(after(args, "--username"), "Steve");
  EXPECT_EQ(after(args, "--version"), "1.12.2");
  EXPECT_EQ(after(args, "--gameDir"), runDir);
  EXPECT_EQ(after(args, "--assetsDir"), game + "/assets");
  EXPECT_EQ(after(args, "--assetIndex"), "1.12");
  EXPECT_EQ(after(args, "--uuid"), player.ID);
  // An offline player has no token, so "0" is passed and the user type is "legacy".
  EXPECT_EQ(after(args, "--accessToken"), "0");
  EXPECT_EQ(after(args, "--userType"), "legacy");
  EXPECT_EQ(after(args, "--versionType"), "Quillaven");
  // BuildCommand creates the natives folder itself; the test set up just the version folder.
  EXPECT_TRUE(std::filesystem::is_directory(natives));
  EXPECT_TRUE(std::filesystem::is_directory(runDir));
}

TEST_F(BuildCommandTest, ModernDocumentFillsRuleFilteredArguments) {
  addVersion("versions/1.20.1.json", "1.20.1", "jar");
  Account msa{.ID = "abcdef0123456789abcdef0123456789",
              .Name = "Alex",
              .Type = "msa",
              .Token = "eyJtoken",
              .XUID = "2535400000000000"};
  CommandInputs in = inputs("1.20.1");
  in.Player = msa;
  // A width without a height, to show that a size needs both.
  in.Width = 1280;
  in.Height = 0;
  Args args = build(in);
  // No log configuration file on disk: no log argument.
  for (const std::string& a : args) EXPECT_FALSE(a.starts_with("-Dlog4j.configurationFile")) << a;
  EXPECT_EQ(find(args, "-XstartOnFirstThread"), -1);
  EXPECT_EQ(find(args, "-Xss1M"), -1);  // 32-bit only
  EXPECT_EQ(after(args, "-Dminecraft.launcher.brand=Quillaven"),
            "-Dminecraft.launcher.version=" + std::string(kVersion));
  // The brand and -cp may each appear once, whether they come from the launcher or from the
  // document.
  EXPECT_EQ(count(args, "-Dminecraft.launcher.brand=Quillaven"), 1);
  EXPECT_EQ(count(args, "-cp"), 1);
  ptrdiff_t main = find(args, "net.minecraft.client.main.Main");
  // Options behind the main class would go to the game and not to the JVM, so -cp has to come
  // first.
  ASSERT_GT(main, find(args, "-cp"));
  EXPECT_EQ(after(args, "--accessToken"), "eyJtoken");
  EXPECT_EQ(after(args, "--userType"), "msa");
  EXPECT_EQ(after(args, "--xuid"), "2535400000000000");
  // The empty client id is kept as an argument of its own. Dropping it would make --clientId take
  // the next option as its value.
  EXPECT_EQ(after(args, "--clientId"), "");
  EXPECT_EQ(after(args, "--assetIndex"), "5");
  EXPECT_EQ(after(args, "--gameDir"), game);  // not isolated
  // Rule entries of the game arguments never appear; a height of 0 sets no size.
  for (const char* absent : {"--demo", "--width", "--height", "--quickPlayPath", "--fullscreen"}) {
    EXPECT_EQ(find(args, absent), -1) << absent;
  }
  // No marker may remain unfilled in a real document's arguments.
  for (const std::string& a : args) EXPECT_EQ(a.find("${"), std::string::npos) << a;

  in.Width = 1280;
  in.Height = 720;
  in.Fullscreen = true;
  in.Server = "mc.example.com:25570";
  in.JvmArgs = "  -Xmx1G   -Dfile.encoding=GBK -XX:-UseG1GC ";
  args = build(in);
  EXPECT_EQ(count(args, "--width"), 1);
  EXPECT_EQ(after(args, "--width"), "1280");
  EXPECT_EQ(after(args, "--height"), "720");
  // The server options are the very last, after the size and --fullscreen.
  EXPECT_EQ(args.back(), "mc.example.com:25570");
  EXPECT_EQ(after(args, "--fullscreen"), "--quickPlayMultiplayer");
  // The user's options replace the computed ones where they stand.
  EXPECT_EQ(args[0], "-XX:+UnlockExperimentalVMOptions");
  // The heap flag and -XX:+UseG1GC stood at 0 and 1. With both removed, the third fixed option
  // moves up to index 0, as checked above.
  EXPECT_EQ(find(args, "-Xmx3000m"), -1);
  EXPECT_EQ(find(args, "-Dfile.encoding=UTF-8"), -1);
  EXPECT_EQ(find(args, "-XX:+UseG1GC"), -1);
  EXPECT_EQ(after(args, "-Xmx1G"), "-Dfile.encoding=GBK");
  // The user's options stand behind the fixed ones, which is what makes them the last of their key
  // and so the ones kept.
  EXPECT_LT(find(args, "-Dstderr.encoding=UTF-8"), find(args, "-Xmx1G"));

  // An address with a space drops the server options alone. The rest of the command is still
  // built, and --fullscreen is last again.
  in.Server = "mc.example.com 25570";
  args = build(in);
  EXPECT_EQ(find(args, "--quickPlayMultiplayer"), -1);
  EXPECT_EQ(args.back(), "--fullscreen");
}

TEST_F(BuildCommandTest, ServerOnAnOlderVersionAndAFabricChain) {
  addVersion("versions/1.19.4.json", "1.19.4", "jar");
  CommandInputs in = inputs("1.19.4");
  in.Server = "play.example.org:25570";
  Args args = build(in);
  EXPECT_EQ(Args(args.end() - 4, args.end()),
            (Args{"--server", "play.example.org", "--port", "25570"}));

  // The loader version below gets no jar of its own, so the class path has to take the client jar
  // from this parent.
  addVersion("versions/1.20.1.json", "1.20.1", "client");
  addVersion("loaders/fabric/fabric-loader-0.14.22-1.20.1.installer-written.json",
             "fabric-loader-0.14.22-1.20.1");
  in = inputs("fabric-loader-0.14.22-1.20.1");
  // Zero asks for an automatic heap.
  in.MemoryMB = 0;
  args = build(in);
  // The loader's main class, its odd property passed as one argument, the
  // parent's jar on the class path, and an automatic heap for a modded game.
  EXPECT_EQ(find(args, "net.minecraft.client.main.Main"), -1);
  EXPECT_GE(find(args, "net.fabricmc.loader.impl.launch.knot.KnotClient"), 0);
  EXPECT_GE(find(args, "-DFabricMcEmu= net.minecraft.client.main.Main "), 0);
  EXPECT_TRUE(after(args, "-cp").ends_with(game + "/versions/1.20.1/1.20.1.jar"));
  EXPECT_NE(after(args, "-cp").find("fabric-loader-0.14.22.jar"), std::string::npos);
  // Compared with AutoMemory and not with a number, because the result depends on the machine's
  // memory.
  EXPECT_EQ(args[0], "-Xmx" + std::to_string(AutoMemory(true)) + "m");
  // The game is told the instance's id, not that of the parent version.
  EXPECT_EQ(after(args, "--version"), "fabric-loader-0.14.22-1.20.1");
}

TEST_F(BuildCommandTest, ForgeLikeInstanceRunsItsOwnCopyOfTheJar) {
  addVersion("versions/1.7.10.json", "1.7.10", "vanilla-jar");
  const std::string id = "1.7.10-Forge10.13.4.1614-1.7.10";
  // Added without a jar: BuildCommand has to create it from the parent's.
  addVersion("loaders/forge/" + id + ".version.json", id);
  Args args = build(inputs(id));
  const std::string own = game + "/versions/" + id + "/" + id + ".jar";
  EXPECT_TRUE(after(args, "-cp").ends_with(platform::host().classPathSeparator + own))
      << after(args, "-cp");
  // The copy is made while building, with the content of the 1.7.10 jar.
  EXPECT_EQ(sandbox.read("game/versions/" + id + "/" + id + ".jar"), "vanilla-jar");
  EXPECT_GE(find(args, "net.minecraft.launchwrapper.Launch"), 0);
  EXPECT_EQ(after(args, "--tweakClass"), "cpw.mods.fml.common.launcher.FMLTweaker");
  EXPECT_EQ(after(args, "--userProperties"), "{}");

  // A copy of another size is stale and replaced; one of the same size is kept.
  sandbox.write("game/versions/" + id + "/" + id + ".jar", "patched-jar");
  build(inputs(id));
  // "patched-jar" and "vanilla-jar" both have 11 bytes, so the size check sees no difference and
  // the file is kept.
  EXPECT_EQ(sandbox.read("game/versions/" + id + "/" + id + ".jar"), "patched-jar");
  // This content has 19 bytes against the copy's 11, so the next build replaces the copy.
  sandbox.write("game/versions/1.7.10/1.7.10.jar", "a newer vanilla jar");
  build(inputs(id));
  EXPECT_EQ(sandbox.read("game/versions/" + id + "/" + id + ".jar"), "a newer vanilla jar");
}

TEST_F(BuildCommandTest, Failures) {
  // No folder exists for this id.
  CommandInputs in = inputs("nothing");
  EXPECT_FALSE(BuildCommand(Context::background(), in));

  // The document can be read but names no main class, so the failure must come from that check.
  sandbox.write("game/versions/nomain/nomain.json", R"({"id":"nomain"})");
  auto noMain = BuildCommand(Context::background(), inputs("nomain"));
  ASSERT_FALSE(noMain);
  EXPECT_EQ(noMain.error().text(), "版本 nomain 缺少主类，文件可能损坏");

  // Added without a jar on purpose. The next case lacks both Java and the jar and must report
  // Java, so that check has to come first.
  addVersion("versions/1.20.1.json", "1.20.1");
  in = inputs("1.20.1");
  in.javaRT.reset();
  auto noJava = BuildCommand(Context::background(), in);
  ASSERT_FALSE(noJava);
  EXPECT_EQ(noJava.error().text(), "没有可用的 Java");

  // The inputs now carry a Java again, which leaves the jar as the reported problem.
  auto noJar = BuildCommand(Context::background(), inputs("1.20.1"));
  ASSERT_FALSE(noJar);
  EXPECT_EQ(noJar.error().text(), "缺少游戏本体 1.20.1.jar，请补全文件");

  sandbox.write("game/versions/1.20.1/1.20.1.jar", "jar");
  sandbox.write("game/blocked", "a file where the run folder should be");
  in = inputs("1.20.1");
  // The game folder is a plain file, so no folder can be read or created beneath it, and this must
  // end in an error result.
  in.GameDir = game + "/blocked";
  EXPECT_FALSE(BuildCommand(Context::background(), in));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The whole command a launch starts, from the global settings, the
// instance's own and the wrappers installed, with no game folder at all.
class MergedCommandTest : public CommandArgumentsTest {};

TEST_F(MergedCommandTest, InstanceSettingsOverTheGlobalOnesAndWrappersInFront) {
  const Version v =
      doc(R"({"id":"x","mainClass":"Main","minecraftArguments":"--v ${version_name}"})");
  // nativesDir is left empty, which is why the expected library path option below ends at the
  // equals sign.
  const GameFolderLayout layout{.RunDir = "/g/run", .classPath = {"/g/x.jar"}};
  const Java java{.Path = "/jdk/bin/java", .Major = 17};
  const std::map<std::string, std::string> installed{{"gamemoderun", "/usr/bin/gamemoderun"},
                                                     {"mangohud", "/usr/bin/mangohud"}};
  // Answers from fixed data, so the result does not depend on what the machine has installed. Bare
  // names are looked up in the map as if on PATH; of the absolute paths just /opt/wrap.sh exists.
  const ProgramFinder find = [&](std::string_view name) -> std::optional<std::string> {
    if (name.starts_with("/"))
      return name == "/opt/wrap.sh" ? std::optional<std::string>(name) : std::nullopt;
    auto it = installed.find(std::string(name));
    return it == installed.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Values for the instance to override. Each differs from those in the cases, so a wrong source
  // shows in the result.
  Config global;
  global.MemoryMB = 2048;
  global.JvmArgs = "-Dglobal=1";
  global.Width = 800;
  global.Height = 600;
  // The legacy document's four JVM arguments, its main class and its game arguments.
  const Args tail = {
      "-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump",
      "-Djava.library.path=",
      "-cp",
      "/g/x.jar",
      "Main",
      "--v",
      "x"};

  struct Case {
    const char* name;
    InstanceSettings own;
    bool gameMode;
    std::string program;
    Args want;  // the arguments after the program
    bool gameModeMissing = false;
  };
  // A field the instance leaves out follows the global one, while one set to "" or 0 counts as
  // set. Own arguments replace the global text instead of adding to it, so -Dglobal=1 disappears.
  // A width of 0 against the global height of 600 leaves the size out, as both are needed.
  const Case cases[] = {
      {"everything follows the global settings",
       {},
       false,
       "/jdk/bin/java",
       cat(cat(head("-Xmx2048m"), {"-Dglobal=1"}),
           cat(tail, {"--width", "800", "--height", "600"}))},
      {"the instance's memory, arguments and size",
       {.MemoryMB = 6144, .JvmArgs = "-Down=1  -Xss2M", .Width = 1920, .Height = 1080},
       false,
       "/jdk/bin/java",
       cat(cat(head("-Xmx6144m"), {"-Down=1", "-Xss2M"}),
           cat(tail, {"--width", "1920", "--height", "1080"}))},
      {"empty own arguments replace the global ones; a zero size leaves it out",
       {.JvmArgs = "", .Width = 0},
       false,
       "/jdk/bin/java",
       cat(head("-Xmx2048m"), tail)},
      {"the instance's own -Xmx wins over the heap flag",
       {.JvmArgs = "-Xmx1G"},
       false,
       "/jdk/bin/java",
       cat(without(head("-Xmx2048m"), {"-Xmx2048m"}),
           cat({"-Xmx1G"}, cat(tail, {"--width", "800", "--height", "600"})))},
      {"a wrapper found on PATH goes in front with its own arguments",
       {.wrapper = Args{"mangohud", "--dlsym"}},
       false,
       "/usr/bin/mangohud",
       cat({"--dlsym", "/jdk/bin/java"}, cat(cat(head("-Xmx2048m"), {"-Dglobal=1"}),
                                             cat(tail, {"--width", "800", "--height", "600"})))},
      {"game mode puts gamemoderun before the instance's wrapper",
       {.wrapper = Args{"/opt/wrap.sh", "a b"}},
       true,
       "/usr/bin/gamemoderun",
       cat({"/opt/wrap.sh", "a b", "/jdk/bin/java"},
           cat(cat(head("-Xmx2048m"), {"-Dglobal=1"}),
               cat(tail, {"--width", "800", "--height", "600"})))},
      {"game mode does not repeat a gamemoderun the instance names",
       {.wrapper = Args{"gamemoderun"}},
       true,
       "/usr/bin/gamemoderun",
       cat({"/jdk/bin/java"}, cat(cat(head("-Xmx2048m"), {"-Dglobal=1"}),
                                  cat(tail, {"--width", "800", "--height", "600"})))},
  };
  for (const Case& c : cases) {
    // The wrapper is returned beside the merged settings and not inside them, so it is handed to
    // chooseWrapper separately below.
    EffectiveSettings eff = effectiveSettings(global, c.own);
    Config merged = eff.merged;
    // Set on the merged settings directly, so these cases test the wrapper's effect and not where
    // the game mode switch comes from.
    merged.gameMode = c.gameMode;
    CommandInputs in =
        commandInputs(merged, "x", java, Account{.Name = "S", .Type = "offline"}, false, "");
    // The machine's memory is 0 because no case asks for an automatic heap.
    platform::ProcessSpec spec{.program = java.Path,
                               .args = commandArguments(v, in, layout, platform::linuxFacts(), 0)};
    // Puts gamemoderun first when game mode is on, unless the wrapper already names it, so it is
    // not started twice.
    WrapperChoice w = chooseWrapper(eff.wrapper, merged.gameMode, find);
    // Changes spec in place. With mangohud --dlsym the program becomes /usr/bin/mangohud and the
    // arguments become --dlsym, /jdk/bin/java and then the old list. An empty wrapper succeeds too
    // and leaves Java as the program.
    ASSERT_TRUE(wrapProcess(spec, w.argv, find)) << c.name;
    EXPECT_EQ(spec.program, c.program) << c.name;
    EXPECT_EQ(spec.args, c.want) << c.name;
  }
}

TEST(Wrappers, GameModeMissingAndWrappersThatCannotBeFound) {
  const ProgramFinder none = [](std::string_view) { return std::optional<std::string>(); };
  // Game mode without gamemoderun is no error: the flag reports it and the empty wrapper lets the
  // game start directly.
  WrapperChoice w = chooseWrapper({}, true, none);
  EXPECT_TRUE(w.gameModeMissing);
  EXPECT_TRUE(w.argv.empty());
  // The flag is set only when game mode was asked for.
  EXPECT_FALSE(chooseWrapper({}, false, none).gameModeMissing);

  // A wrapper the user named is stricter than game mode: if it cannot be found, by bare name or by
  // full path, wrapping fails and the message names the program without its arguments.
  for (const Args& wrapper : {Args{"prime-run"}, Args{"/no/such/wrapper", "--x"}}) {
    platform::ProcessSpec spec{.program = "/jdk/bin/java", .args = {"Main"}};
    auto wrapped = wrapProcess(spec, wrapper, none);
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().text(), "包装命令 " + wrapper.front() + " 无法运行：找不到这个程序");
    // Nothing of the prepared process changed.
    EXPECT_EQ(spec.program, "/jdk/bin/java");
    EXPECT_EQ(spec.args, Args{"Main"});
  }
  EXPECT_EQ(wrapperFailed("mangohud").Title, "包装命令 mangohud 无法运行");
}

}  // namespace
}  // namespace qv
