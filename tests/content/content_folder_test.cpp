// Listing, switching and deleting entries of the content folders.
#include "content/content_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv::content {
namespace {

using qv::testing::SandboxedTest;

// Runs the content folder functions on real files in a sandbox whose root serves as the run
// folder. A test lays out files, calls ListContent, ToggleContent or DeleteContent with a kind and
// an entry name, then looks at the disk to see what changed. The names handed in are the on-disk
// names, including any `.disabled` ending, as listed in `File`. The last two tests cover names and
// links that lead out of the content folder.
class ContentFolderTest : public SandboxedTest {
 protected:
  std::string run() const { return sandbox.path(); }
};

TEST_F(ContentFolderTest, ListingRulesPerKind) {
  for (const char* folder : {"mods", "resourcepacks"}) {
    sandbox.write(std::string(folder) + "/Sodium.jar", "12345");
    sandbox.write(std::string(folder) + "/Foo.jar.disabled", "x");
    sandbox.write(std::string(folder) + "/Caps.JAR.DISABLED", "x");
    sandbox.write(std::string(folder) + "/Readme.txt", "x");
    sandbox.mkdir(std::string(folder) + "/Faithful");
  }
  // `file` is the name on disk and `name` the one shown, without `.jar` and `.disabled`. The
  // ending counts as disabled in any case, but is cut only in lower case: "Caps.JAR.DISABLED" is
  // disabled and still shown in full.
  struct Want {
    std::string file, name;
    bool enabled;
  };
  struct Case {
    std::string kind;
    std::vector<Want> want;
  } cases[] = {
      {"mod",
       {{"Caps.JAR.DISABLED", "Caps.JAR.DISABLED", false},
        {"Foo.jar.disabled", "Foo", false},
        {"Sodium.jar", "Sodium", true}}},
      {"resourcepack",
       {{"Caps.JAR.DISABLED", "Caps.JAR.DISABLED", false},
        {"Faithful", "Faithful", true},
        {"Foo.jar.disabled", "Foo", false},
        {"Readme.txt", "Readme.txt", true},
        {"Sodium.jar", "Sodium", true}}},
      {"shader", {}},  // no shaderpacks folder
  };
  // Both folders hold the same five entries, so the differences come from the kind: mods leave out
  // Readme.txt and the Faithful folder, resource packs keep them. Entries are compared by index,
  // which also fixes their order.
  for (const auto& c : cases) {
    auto got = ListContent(run(), c.kind);
    ASSERT_EQ(got.size(), c.want.size()) << c.kind;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].File, c.want[i].file) << c.kind;
      EXPECT_EQ(got[i].Name, c.want[i].name) << c.kind;
      EXPECT_EQ(got[i].Enabled, c.want[i].enabled) << c.kind << " " << got[i].File;
    }
  }
  // The last entry is Sodium.jar, written with the five bytes "12345".
  EXPECT_EQ(ListContent(run(), "mod").back().Size, 5);
  // An unknown kind reads the mods folder, but only "mod" itself filters it.
  EXPECT_EQ(ListContent(run(), "whatever").size(), 5u);
}

TEST_F(ContentFolderTest, ToggleUsesTheExactSuffix) {
  sandbox.write("mods/Foo.jar.disabled", "x");
  sandbox.write("mods/Bar.jar", "x");
  sandbox.write("mods/Caps.jar.DISABLED", "x");
  ASSERT_TRUE(ToggleContent(run(), "mod", "Foo.jar.disabled"));
  ASSERT_TRUE(ToggleContent(run(), "mod", "Bar.jar"));
  // Only a lower-case `.disabled` is taken off. This name does not end in it, so the toggle adds a
  // second ending instead of enabling the file.
  ASSERT_TRUE(ToggleContent(run(), "mod", "Caps.jar.DISABLED"));
  EXPECT_TRUE(fs::isFile(sandbox.file("mods/Foo.jar")));
  EXPECT_TRUE(fs::isFile(sandbox.file("mods/Bar.jar.disabled")));
  EXPECT_TRUE(fs::isFile(sandbox.file("mods/Caps.jar.DISABLED.disabled")));
  EXPECT_FALSE(ToggleContent(run(), "mod", "Missing.jar"));

  // A name outside ASCII is listed and switched under its own name.
  sandbox.write("mods/钠 加速 😀.jar", "x");
  ASSERT_TRUE(ToggleContent(run(), "mod", "钠 加速 😀.jar"));
  EXPECT_TRUE(fs::isFile(sandbox.file("mods/钠 加速 😀.jar.disabled")));
  auto listed = ListContent(run(), "mod");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back().File, "钠 加速 😀.jar.disabled");  // byte order: after the ASCII names
  EXPECT_EQ(listed.back().Name, "钠 加速 😀");
}

TEST_F(ContentFolderTest, DeleteTakesFilesAndEmptyFoldersOnly) {
  sandbox.write("resourcepacks/pack.zip", "x");
  sandbox.mkdir("resourcepacks/empty");
  sandbox.write("resourcepacks/full/pack.mcmeta", "{}");
  EXPECT_TRUE(DeleteContent(run(), "resourcepack", "pack.zip"));
  EXPECT_TRUE(DeleteContent(run(), "resourcepack", "empty"));
  // Deletion is not recursive: a folder that still has something in it gives an error and keeps
  // its contents.
  EXPECT_FALSE(DeleteContent(run(), "resourcepack", "full"));
  EXPECT_FALSE(fs::exists(sandbox.file("resourcepacks/pack.zip")));
  EXPECT_FALSE(fs::exists(sandbox.file("resourcepacks/empty")));
  EXPECT_TRUE(fs::isFile(sandbox.file("resourcepacks/full/pack.mcmeta")));
}

TEST_F(ContentFolderTest, NamesLeavingTheFolderAreRefused) {
  sandbox.write("mods/keep.jar", "x");
  sandbox.write("outside.jar", "x");
  // This sibling's path starts with the same characters as the mods folder, so "../mods.jar" would
  // pass a bare comparison of path beginnings.
  sandbox.write("mods.jar", "x");
  // The list mixes relative climbs, absolute paths and names that stand for no entry.
  // "..outside.jar" would stay inside the folder, yet it is refused for its leading dots.
  for (const std::string& bad : std::vector<std::string>{
           "../outside.jar", "", ".", "..", "../mods.jar", "a/../../outside.jar",
           sandbox.file("outside.jar"), "/etc/passwd", "..outside.jar"}) {
    auto t = ToggleContent(run(), "mod", bad);
    ASSERT_FALSE(t) << bad;
    // The text is compared because a missing file fails too; this message shows that the name
    // itself was refused.
    EXPECT_EQ(t.error().text(), "非法文件名") << bad;
    auto d = DeleteContent(run(), "mod", bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().text(), "非法文件名") << bad;
  }
  EXPECT_TRUE(fs::isFile(sandbox.file("outside.jar")));
  EXPECT_TRUE(fs::isFile(sandbox.file("mods.jar")));
  EXPECT_TRUE(fs::isFile(sandbox.file("mods/keep.jar")));
}

// A folder link planted in a content folder leads nowhere: a name through it
// never reaches the disk, the link itself is what gets deleted, and links out
// of the run folder are not listed.
TEST_F(ContentFolderTest, LinksOutOfTheRunFolderAreNotFollowed) {
  qv::testing::TempDir outside;
  outside.write("canary.txt", "alive");
  outside.write("other.jar", "x");
  sandbox.write("mods/keep.jar", "x");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.path(), sandbox.file("mods/dirlink")));
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("other.jar"), sandbox.file("mods/out.jar")));
  // The relative target is resolved from the link's own folder, so this link stays inside mods and
  // is listed, unlike the other two.
  ASSERT_TRUE(qv::testing::makeSymlink("keep.jar", sandbox.file("mods/alias.jar")));
  // The backslash form is refused like the slash form, also where a backslash is an ordinary
  // character in a file name.
  for (const char* name : {"dirlink/canary.txt", "dirlink\\canary.txt"}) {
    EXPECT_EQ(DeleteContent(run(), "mod", name).error().text(), "非法文件名") << name;
    EXPECT_EQ(ToggleContent(run(), "mod", name).error().text(), "非法文件名") << name;
  }
  EXPECT_EQ(outside.read("canary.txt"), "alive");
  EXPECT_FALSE(fs::exists(outside.file("canary.txt.disabled")));

  std::vector<std::string> listed;
  for (const auto& f : ListContent(run(), "mod")) listed.push_back(f.File);
  EXPECT_EQ(listed, (std::vector<std::string>{"alias.jar", "keep.jar"}));
  EXPECT_TRUE(ListContent(run(), "resourcepack").empty());

  // Toggling a link renames the link; deleting it removes the link only.
  ASSERT_TRUE(ToggleContent(run(), "mod", "out.jar"));
  EXPECT_TRUE(qv::testing::isSymlink(sandbox.file("mods/out.jar.disabled")));
  EXPECT_TRUE(fs::isFile(outside.file("other.jar")));
  ASSERT_TRUE(DeleteContent(run(), "mod", "out.jar.disabled"));
  // The linked folder is not empty, but the link is removed as a single entry, so the rule about
  // full folders does not apply.
  ASSERT_TRUE(DeleteContent(run(), "mod", "dirlink"));
  EXPECT_TRUE(fs::isFile(outside.file("other.jar")));
  EXPECT_EQ(outside.read("canary.txt"), "alive");
}

}  // namespace
}  // namespace qv::content
