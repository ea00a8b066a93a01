/*
 * Checks how a version's library list turns into a plan of files to fetch, a class path and native
 * jars for one platform. Two tests copy a version JSON into the sandbox and resolve it, while the
 * others fill in a Version by hand. The platform facts are passed to libraryFiles as an argument,
 * so the Windows and Linux plans can both be checked on one machine. Expected paths are built as
 * plain strings under the sandbox's libraries folder and must match exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "gamedata/resolve.hpp"
#include "install/library_files.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;

class LibraryFiles : public SandboxedTest {
 protected:
  std::string game() const { return sandbox.path(); }
  std::string lib(const std::string& rel) const { return game() + "/libraries/" + rel; }
  Version fixture(const std::string& id) const {
    // copy_file does not create missing parent folders, so the version's folder has to exist
    // first, and the JSON has to be in place before Resolve reads it by id.
    std::filesystem::create_directories(game() + "/versions/" + id);
    std::filesystem::copy_file(testing::fixturesDir() + "/versions/" + id + ".json",
                               VersionJSON(game(), id),
                               std::filesystem::copy_options::overwrite_existing);
    return *Resolve(game(), id);
  }
  // Compares whole strings, so a path that differs only in its separators counts as absent.
  static bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
  static std::vector<std::string> nativePaths(const LibraryPlan& plan) {
    std::vector<std::string> out;
    for (const NativeLib& n : plan.Natives) out.push_back(n.Path);
    return out;
  }
};

TEST_F(LibraryFiles, ModernNativesFollowTheSystemTable) {
  QV_REQUIRE_FIXTURES();
  Version v = fixture("1.20.1");
  const std::string glfw = "org/lwjgl/lwjgl-glfw/3.3.1/lwjgl-glfw-3.3.1-natives-";

  LibraryPlan linux = libraryFiles(game(), v, platform::linuxFacts());
  // A modern native jar is expected in both lists: on the class path and among the natives to
  // unpack.
  EXPECT_TRUE(has(linux.classPath, lib(glfw + "linux.jar")));
  EXPECT_TRUE(has(nativePaths(linux), lib(glfw + "linux.jar")));
  EXPECT_FALSE(has(linux.classPath, lib(glfw + "windows.jar")));
  EXPECT_FALSE(
      has(linux.classPath, lib("ca/weblite/java-objc-bridge/1.1/java-objc-bridge-1.1.jar")));
  // The count catches a surplus native for another system or architecture, which looking up single
  // paths would miss.
  EXPECT_EQ(linux.Natives.size(), 7u);

  LibraryPlan windows = libraryFiles(game(), v, platform::windowsFacts());
  EXPECT_TRUE(has(windows.classPath, lib(glfw + "windows.jar")));
  EXPECT_TRUE(has(nativePaths(windows), lib(glfw + "windows.jar")));
  // These names share the prefix of the wanted jar, and two even share "windows", so the choice
  // has to match system and architecture together.
  for (const char* other : {"windows-x86.jar", "windows-arm64.jar", "linux.jar", "macos.jar"}) {
    EXPECT_FALSE(has(windows.classPath, lib(glfw + other))) << other;
  }
  EXPECT_EQ(windows.Natives.size(), 7u);
  for (const dl::File& f : windows.Files) {
    EXPECT_FALSE(f.URL.empty());
    EXPECT_FALSE(f.SHA1.empty());
  }
}

TEST_F(LibraryFiles, OldStyleNativesMaps) {
  QV_REQUIRE_FIXTURES();
  Version v = fixture("1.7.10");
  LibraryPlan windows = libraryFiles(game(), v, platform::windowsFacts());
  const std::string twitch =
      lib("tv/twitch/twitch-platform/5.16/twitch-platform-5.16-natives-windows-64.jar");
  auto natives = nativePaths(windows);
  EXPECT_TRUE(has(natives, twitch));
  EXPECT_FALSE(has(windows.classPath, twitch));  // native jars stay off the class path
  // The position in Files depends on the fixture's order, so the entry is looked up by path. The
  // ASSERT guards the dereference that follows.
  auto it = std::find_if(windows.Files.begin(), windows.Files.end(),
                         [&](const dl::File& f) { return f.Path == twitch; });
  ASSERT_NE(it, windows.Files.end());
  EXPECT_FALSE(it->SHA1.empty());

  LibraryPlan linux = libraryFiles(game(), v, platform::linuxFacts());
  const std::string lwjgl =
      lib("org/lwjgl/lwjgl/lwjgl-platform/2.9.1/lwjgl-platform-2.9.1-natives-linux.jar");
  auto n = std::find_if(linux.Natives.begin(), linux.Natives.end(),
                        [&](const NativeLib& l) { return l.Path == lwjgl; });
  ASSERT_NE(n, linux.Natives.end());
  EXPECT_EQ(n->Exclude, std::vector<std::string>{"META-INF/"});
  // Twitch's natives are disallowed on Linux by its rules.
  for (const NativeLib& l : linux.Natives) EXPECT_EQ(l.Path.find("twitch"), std::string::npos);
}

TEST_F(LibraryFiles, MavenOnlyLibrariesGetHostsAndAlternates) {
  Version v;
  Library fabric;
  fabric.Name = "net.fabricmc:fabric-loader:0.15.0";
  fabric.URL = "https://maven.fabricmc.net";
  Library bare;
  bare.Name = "org.ow2.asm:asm:9.6";
  bare.SHA1 = "aa";
  bare.Size = 10;
  Library archNatives;  // natives without any downloads record
  archNatives.Name = "org.example:natives:1.0";
  // `${arch}` is filled in from the platform: the Windows plan below expects natives-windows-64.
  archNatives.Natives = {{"windows", "natives-windows-${arch}"}, {"linux", "natives-linux"}};
  archNatives.Extract = ExtractRule{{"META-INF/"}};
  v.Libraries = {fabric, bare, bare, archNatives};

  LibraryPlan plan = libraryFiles(game(), v, platform::linuxFacts());
  // Five files: fabric, bare twice, and two for archNatives, whose Linux native comes last.
  ASSERT_EQ(plan.Files.size(), 5u);
  const std::string fabricPath = "net/fabricmc/fabric-loader/0.15.0/fabric-loader-0.15.0.jar";
  // The library's URL has no trailing slash, so one has to be put in before the path.
  EXPECT_EQ(plan.Files[0].URL, "https://maven.fabricmc.net/" + fabricPath);
  // The alternates begin with the main URL itself, followed by Maven Central.
  EXPECT_EQ(plan.Files[0].Alt,
            (std::vector<std::string>{"https://maven.fabricmc.net/" + fabricPath,
                                      "https://repo1.maven.org/maven2/" + fabricPath}));
  EXPECT_EQ(plan.Files[1].URL, "https://libraries.minecraft.net/org/ow2/asm/asm/9.6/asm-9.6.jar");
  EXPECT_EQ(plan.Files[1].SHA1, "aa");
  EXPECT_EQ(plan.Files[1].Size, 10);
  EXPECT_EQ(plan.Files[2].Path,
            plan.Files[1].Path);  // listed twice: fetched twice, on the class path once
  EXPECT_EQ(plan.classPath.size(), 3u);
  EXPECT_EQ(
      plan.Files[4].URL,
      "https://libraries.minecraft.net/org/example/natives/1.0/natives-1.0-natives-linux.jar");
  // Without a downloads record there is no hash to carry over, so the field stays empty instead of
  // the entry being dropped.
  EXPECT_TRUE(plan.Files[4].SHA1.empty());
  ASSERT_EQ(plan.Natives.size(), 1u);
  EXPECT_EQ(plan.Natives[0].Exclude, std::vector<std::string>{"META-INF/"});

  LibraryPlan win = libraryFiles(game(), v, platform::windowsFacts());
  EXPECT_EQ(win.Natives.at(0).Path,
            lib("org/example/natives/1.0/natives-1.0-natives-windows-64.jar"));
}

TEST_F(LibraryFiles, PathsLeavingTheLibrariesFolderAreSkipped) {
  auto withArtifact = [](std::string name, std::string path) {
    Library l;
    l.Name = std::move(name);
    l.Downloads = LibraryDownloads{Download{path, "ab", 1, "https://x/y.jar"}, {}};
    return l;
  };
  Library nativeEscape;
  // This one escapes through the classifier map rather than the main artifact, so native jars need
  // the same path check.
  nativeEscape.Name = "g:n:1";
  nativeEscape.Natives = {{"linux", "natives-linux"}};
  nativeEscape.Downloads = LibraryDownloads{
      std::nullopt, {{"natives-linux", Download{"../../../n.so.jar", "ab", 1, "https://x"}}}};
  Version v;
  // Three ways out: climbing at once, an absolute path, and "a/../../evil.jar", where the first
  // ".." only cancels "a" and the second leaves the folder. A look at the first path component
  // would miss the last.
  v.Libraries = {withArtifact("g:a:1", "../../evil.jar"), withArtifact("g:b:1", "/etc/evil.jar"),
                 withArtifact("g:c:1", "a/../../evil.jar"),
                 withArtifact("g:ok:1", "g/ok/1/ok-1.jar"), nativeEscape};
  LibraryPlan plan = libraryFiles(game(), v, platform::linuxFacts());
  // Refused entries are left out one by one, and the good library between them still gets its file
  // and class path entry.
  ASSERT_EQ(plan.Files.size(), 1u);
  EXPECT_EQ(plan.Files[0].Path, lib("g/ok/1/ok-1.jar"));
  EXPECT_EQ(plan.classPath, std::vector<std::string>{lib("g/ok/1/ok-1.jar")});
  EXPECT_TRUE(plan.Natives.empty());
}

}  // namespace
}  // namespace qv
