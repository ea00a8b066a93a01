// The installer's small rules: coordinates, old repository addresses, the
// argument templates and the containment of every path the profile builds.

#include <gtest/gtest.h>
#include <zip.h>

#include "install/zip_maker.hpp"
#include "loaders/forge_profile.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

TEST(ForgeProfile, CoordinatesAndOldAddresses) {
  // The second field is the short name; text without a colon comes back whole.
  EXPECT_EQ(shortCoords("net.minecraftforge:forge:1.20.1-47.2.0:universal"), "forge");
  EXPECT_EQ(shortCoords("de.oceanlabs.mcp:mcp_config:1.20.1"), "mcp_config");
  EXPECT_EQ(shortCoords("plain"), "plain");

  EXPECT_EQ(fixLegacyMaven("http://files.minecraftforge.net/maven/"),
            "https://maven.minecraftforge.net/");
  EXPECT_EQ(fixLegacyMaven("http://repo.maven.apache.org/maven2/"),
            "https://repo1.maven.org/maven2/");
  EXPECT_EQ(fixLegacyMaven("http://repo1.maven.org/maven2/"), "https://repo1.maven.org/maven2/");
  EXPECT_EQ(fixLegacyMaven("http://example.org/http://x/"), "https://example.org/http://x/");
  EXPECT_EQ(fixLegacyMaven("https://libraries.minecraft.net/"), "https://libraries.minecraft.net/");
}

TEST(ForgeProfile, FormatAndBrokenProfiles) {
  // A filled "versionInfo" beside "install" makes a profile legacy.
  auto legacy = parseForgeProfile(R"({"install":{"path":"a:b:1"},"versionInfo":{"id":"x"}})");
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->legacy());
  // An "install" object with an empty "versionInfo" is the new format.
  EXPECT_FALSE(parseForgeProfile(R"({"install":{},"versionInfo":{}})")->legacy());
  EXPECT_FALSE(parseForgeProfile(R"({"spec":1,"processors":[]})")->legacy());

  // Broken in turn: JSON that is cut off, a list at the top, processors that are not a list, a
  // number as an argument and a number as a name. All must give an error with the same opening,
  // not an exception.
  for (const char* bad : {"{\"spec\": 1, \"data\": ", "[1,2]", R"({"processors":{"a":1}})",
                          R"({"processors":[{"args":[1]}]})", R"({"libraries":[{"name":7}]})"}) {
    auto p = parseForgeProfile(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_TRUE(p.error().text().starts_with("安装配置损坏：")) << p.error().text();
  }
}

TEST(ForgeProfile, TemplatesAndContainment) {
  testing::TempDir dir;
  const std::string libs = dir.file("game/libraries"),
                    temp = dir.file("game/.quillaven-tmp/forge-1");
  ASSERT_TRUE(testing::makeZip(dir.file("installer.jar"),
                               {{"data/client.lzma", "patch"}, {"install_profile.json", "{}"}}));
  int err = 0;
  zip_t* z = zip_open(dir.file("installer.jar").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);

  ForgeProfile profile;
  // One entry for each form a value can take: an installer entry, library coordinates, quoted text
  // and plain text. SERVER has no client value and becomes empty.
  profile.Data = {{"BINPATCH", {{"client", "/data/client.lzma"}}},
                  {"MAPPINGS", {{"client", "[net.example:maps:1.0@txt]"}}},
                  {"QUOTED", {{"client", "'abc'"}}},
                  {"PLAIN", {{"client", "value"}}},
                  {"SERVER", {{"server", "x"}}},
                  {"SIDE", {{"client", "'override'"}}}};
  ProcessorArgs args(libs, temp);
  // Besides filling the table, this unpacks the installer entries into temp. The profile's data
  // wins over the values passed in, so SIDE ends as "override" and not "client".
  ASSERT_TRUE(args.build({{"SIDE", "client"}, {"ROOT", dir.file("game")}}, profile, z));
  EXPECT_EQ(args.table().at("BINPATCH"), temp + "/data/client.lzma");
  EXPECT_EQ(dir.read("game/.quillaven-tmp/forge-1/data/client.lzma"), "patch");
  // Dots in the group become folders and "@txt" sets the extension; without it the extension is
  // jar, as the "[a.b:c:1]" case shows.
  EXPECT_EQ(args.table().at("MAPPINGS"), libs + "/net/example/maps/1.0/maps-1.0.txt");
  EXPECT_EQ(args.table().at("QUOTED"), "abc");
  EXPECT_EQ(args.table().at("PLAIN"), "value");
  EXPECT_EQ(args.table().at("SERVER"), "");
  EXPECT_EQ(args.table().at("SIDE"), "override");

  // Names missing from the table stay as they are, braces included, and raise no error.
  EXPECT_EQ(*args.arg("--x={QUOTED}/{NOPE}/{lower}/{}"), "--x=abc/{NOPE}/{lower}/{}");
  EXPECT_EQ(*args.arg("[a.b:c:1]"), libs + "/a/b/c/1/c-1.jar");
  EXPECT_EQ(*args.outputPath("{MAPPINGS}"), libs + "/net/example/maps/1.0/maps-1.0.txt");
  EXPECT_EQ(*args.outputPath("{BINPATCH}"), temp + "/data/client.lzma");

  // Paths the profile builds stay in the libraries or the temporary folder.
  EXPECT_FALSE(args.libraryPath("..:..:..")) << "coordinates climbing out";
  EXPECT_FALSE(args.arg("[..:..:..]"));
  // ROOT expands to the game folder, which is the parent of both allowed folders, so writing there
  // is refused.
  EXPECT_FALSE(args.outputPath("{ROOT}/options.txt"));
  EXPECT_FALSE(args.outputPath("/etc/passwd"));
  // The path starts inside the libraries, so comparing its beginning is not enough. The file lies
  // five levels deep: five ".." lead back to the libraries folder and the sixth leaves it.
  EXPECT_FALSE(args.outputPath("{MAPPINGS}/../../../../../../x"));
  ForgeProfile escaping;
  escaping.Data = {{"EVIL", {{"client", "/../../outside.txt"}}}};
  // The installer has no such entry either, yet the error is about the path, so the target is
  // checked before the entry is looked up.
  auto built = ProcessorArgs(libs, temp).build({}, escaping, z);
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().text().starts_with("安装配置里的路径越界")) << built.error().text();
  ForgeProfile missing;
  missing.Data = {{"GONE", {{"client", "/data/none.bin"}}}};
  // The message names the entry without the leading slash that marks it in the profile.
  EXPECT_EQ(ProcessorArgs(libs, temp).build({}, missing, z).error().text(),
            "安装器里缺少 data/none.bin");
  // Closes the archive without writing anything back; it has to stay open until the last build()
  // that reads from it.
  zip_discard(z);
}

TEST(ForgeProfile, JarMainClass) {
  testing::TempDir dir;
  // "X-Main-Class" must not be taken for the key, and the spaces around the key and its value must
  // be trimmed.
  ASSERT_TRUE(testing::makeZip(
      dir.file("ok.jar"),
      {{"META-INF/MANIFEST.MF",
        "Manifest-Version: 1.0\r\nX-Main-Class: no\r\n Main-Class :  a.b.Main \r\n"}}));
  EXPECT_EQ(*jarMainClass(dir.file("ok.jar")), "a.b.Main");
  ASSERT_TRUE(testing::makeZip(dir.file("none.jar"),
                               {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}));
  // The messages carry the bare file name, not its full path.
  EXPECT_EQ(jarMainClass(dir.file("none.jar")).error().text(), "none.jar 没有 Main-Class");
  ASSERT_TRUE(testing::makeZip(dir.file("bare.jar"), {{"a.txt", "x"}}));
  EXPECT_EQ(jarMainClass(dir.file("bare.jar")).error().text(), "安装器里缺少 META-INF/MANIFEST.MF");
  EXPECT_EQ(jarMainClass(dir.file("missing.jar")).error().text(), "无法打开 missing.jar");
}

}  // namespace
}  // namespace qv
