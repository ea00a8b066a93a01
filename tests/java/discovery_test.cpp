#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "java/discovery.hpp"
#include "support/java_home.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using testing::SandboxedTest;
using testing::ScopedEnv;

// A Java home that answers "-version" with `versionOutput`, and an optional release file.
std::string makeHome(const testing::TempDir& dir, const std::string& rel,
                     const std::string& release, const std::string& versionOutput = "",
                     int exitCode = 0) {
  std::string home = testing::writeJavaHome(dir, rel, versionOutput, exitCode);
  // An empty text writes no release file at all, which is a different case from a file that lacks
  // the version.
  if (!release.empty()) dir.write(rel + "/release", release);
  return home;
}

// A path as compared here: Windows takes "/" and "\\" alike, and the search
// joins with the system's own separator.
std::string generic(const std::string& p) { return std::filesystem::path(p).generic_string(); }

// Builds a release file of quoted KEY="value" lines. The probe takes the vendor, the version and,
// from `arch`, the 64-bit flag from it.
std::string release(const std::string& version, const std::string& arch = "x86_64",
                    const std::string& vendor = "Eclipse Adoptium") {
  return "IMPLEMENTOR=\"" + vendor + "\"\nJAVA_VERSION=\"" + version + "\"\nOS_ARCH=\"" + arch +
         "\"\nOS_NAME=\"Linux\"\n";
}

// The version is in quotes on the first line, and "64-Bit" stands only on the last, so the probe
// has to read the whole output.
const char* const kJava17Output =
    "openjdk version \"17.0.1\" 2021-10-19\n"
    "OpenJDK Runtime Environment Temurin-17.0.1+12 (build 17.0.1+12)\n"
    "OpenJDK 64-Bit Server VM Temurin-17.0.1+12 (build 17.0.1+12, mixed mode, sharing)";

TEST(JavaMajor, FromVersionTexts) {
  // A leading "1." is the old scheme, where the second number counts: "1.8.0_392" gives 8, while
  // "9.0.4" gives 9. Zero means that no major could be read, as for "1." with nothing after it.
  const std::pair<const char*, int> cases[] = {
      {"1.8.0_392", 8}, {"21.0.2", 21}, {"17", 17}, {"1.7.0_80", 7}, {"25-ea", 25},
      {"", 0},          {"abc", 0},     {"1.", 0},  {"9.0.4", 9},
  };
  for (const auto& [text, major] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(javaMajor(text), major);
  }
}

class JavaProbe : public SandboxedTest {};

TEST_F(JavaProbe, ReadsTheReleaseFileWithoutRunningJava) {
  // The stand-in would fail if it were run.
  std::string home = makeHome(sandbox, "jdk8", release("1.8.0_392", "x86_64", "Temurin"), "", 1);
  auto j = probeJava(home);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Version, "1.8.0_392");
  EXPECT_EQ(j->Major, 8);
  EXPECT_EQ(j->Vendor, "Temurin");
  EXPECT_TRUE(j->Bits64);
  EXPECT_EQ(j->Home, home);
  EXPECT_EQ(j->Path, testing::javaIn(home));

  // Three spellings of a 32-bit architecture. The major version is still read in each case.
  for (const char* arch : {"x86", "i386", "i586"}) {
    auto old = probeJava(makeHome(sandbox, std::string("jdk-") + arch, release("21.0.2", arch)));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->Major, 21);
    EXPECT_FALSE(old->Bits64) << arch;
  }
  // Unquoted values and CRLF line ends are read too.
  auto crlf = probeJava(makeHome(sandbox, "crlf", "JAVA_VERSION=11.0.2\r\nOS_ARCH=amd64\r\n"));
  ASSERT_TRUE(crlf);
  // The carriage return must not stay at the end of the value, or this comparison fails.
  EXPECT_EQ(crlf->Version, "11.0.2");
}

TEST_F(JavaProbe, RunsJavaWhenTheReleaseFileGivesNoVersion) {
  auto j = probeJava(makeHome(sandbox, "plain", "", kJava17Output));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Version, "17.0.1");
  EXPECT_EQ(j->Major, 17);
  EXPECT_TRUE(j->Bits64);
  // The vendor comes from the release file alone. The output names Temurin, yet the field stays
  // empty.
  EXPECT_EQ(j->Vendor, "");

  // The release file here has a vendor but no version, so the two sources are combined: version
  // and bits from the run, vendor from the file.
  auto client = probeJava(makeHome(sandbox, "client", "IMPLEMENTOR=\"Oracle\"\n",
                                   "java version \"1.8.0_51\"\nJava HotSpot(TM) Client VM"));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Major, 8);
  // The output says "Client VM" without "64-Bit", which counts as 32-bit.
  EXPECT_FALSE(client->Bits64);
  EXPECT_EQ(client->Vendor, "Oracle");

  // Good output does not help if java exits with an error, and a clean exit does not help if the
  // output has no version. The last two cases have no java to run at all.
  EXPECT_FALSE(probeJava(makeHome(sandbox, "failing", "", kJava17Output, 1)));
  EXPECT_FALSE(probeJava(makeHome(sandbox, "mute", "", "no version here")));
  EXPECT_FALSE(probeJava(sandbox.mkdir("empty")));
  EXPECT_FALSE(probeJava(sandbox.file("absent")));
}

TEST(JavaSearchRoots, WindowsTable) {
  auto env = [](const std::string& name) -> std::string {
    if (name == "ProgramFiles") return "C:\\Program Files";
    // Both variables name the same folder, so the table below holds its entries twice. Removing
    // duplicates is left to a later step.
    if (name == "ProgramW6432") return "C:\\Program Files";
    if (name == "LOCALAPPDATA") return "C:\\Users\\u\\AppData\\Local";
    if (name == "APPDATA") return "C:\\Users\\u\\AppData\\Roaming";
    return "";  // no ProgramFiles(x86), no USERPROFILE
  };
  auto roots = javaSearchRoots(platform::windowsFacts(), env, "D:\\games\\.minecraft", "D:\\qv");
  // In order: the per-user Programs folder, the launcher's own runtime folder, sixteen entries for
  // each of the two program folders, the Packages entry, two under APPDATA, and the game folder.
  // That makes 38. The unset ProgramFiles(x86) adds none, where empty-based paths would have made
  // it 54.
  ASSERT_EQ(roots.size(), 1u + 1u + 2u * 16u + 1u + 2u + 1u);
  EXPECT_EQ(roots[0].path, "C:\\Users\\u\\AppData\\Local\\Programs");
  EXPECT_EQ(roots[0].depth, 2);
  EXPECT_EQ(roots[1].path, "D:\\qv\\runtime");
  EXPECT_EQ(roots[2].path, "C:\\Program Files\\Java");
  EXPECT_EQ(roots[3].path, "C:\\Program Files\\Eclipse Adoptium");
  EXPECT_EQ(roots[16].path, "C:\\Program Files\\Dragonwell");
  EXPECT_EQ(roots[17].path, "C:\\Program Files\\Minecraft Launcher\\runtime");
  EXPECT_EQ(roots[18].path, "C:\\Program Files\\Java");  // ProgramW6432, the same folder again
  EXPECT_EQ(roots[34].path,
            "C:\\Users\\u\\AppData\\Local\\Packages\\Microsoft.4297127D64EC6_8wekyb3d8bbwe\\"
            "LocalCache\\Local\\runtime");
  EXPECT_EQ(roots[35].path, "C:\\Users\\u\\AppData\\Roaming\\.minecraft\\runtime");
  EXPECT_EQ(roots[36].path, "C:\\Users\\u\\AppData\\Roaming\\.hmcl\\java");
  EXPECT_EQ(roots[37].path, "D:\\games\\.minecraft\\runtime");
  for (const SearchRoot& r : roots) {
    // The Programs root has its own depth of 2, checked above.
    if (r.path.ends_with("Programs")) continue;
    EXPECT_EQ(r.depth, 4) << r.path;
  }
}

TEST(JavaSearchRoots, LinuxTable) {
  auto env = [](const std::string& name) -> std::string { return name == "HOME" ? "/home/u" : ""; };
  auto roots = javaSearchRoots(platform::linuxFacts(), env, "/home/u/.minecraft",
                               "/home/u/.local/share/Quillaven");
  std::vector<std::string> paths;
  for (const SearchRoot& r : roots) paths.push_back(r.path);
  // The second and third entries are equal because the game folder passed in is also the default
  // one under HOME. The order matters, as does the repetition.
  const std::vector<std::string> firstOnes = {"/home/u/.local/share/Quillaven/runtime",
                                              "/home/u/.minecraft/runtime",
                                              "/home/u/.minecraft/runtime",
                                              "/usr/lib/jvm",
                                              "/usr/java",
                                              "/opt",
                                              "/home/u/.jdks",
                                              "/home/u/.sdkman/candidates/java"};
  // Guards the iterator arithmetic below. Only the front of the table is compared, so roots added
  // at its end do not break the test.
  ASSERT_GE(paths.size(), firstOnes.size());
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + firstOnes.size()), firstOnes);

  // With HOME unset, joining it blindly would give roots such as "/.jdks" at the top of the file
  // system.
  auto noHome = javaSearchRoots(
      platform::linuxFacts(), [](const std::string&) { return std::string(); }, "/g", "/d");
  for (const SearchRoot& r : noHome) EXPECT_FALSE(r.path.starts_with("/.")) << r.path;
}

class JavaTree : public SandboxedTest {};

TEST_F(JavaTree, WalkStopsAtHomesAndRespectsDepth) {
  makeHome(sandbox, "root/a/jdk-17", release("17.0.8"));
  makeHome(sandbox, "root/a/jdk-17/nested/jdk-11",
           release("11.0.2"));                              // inside a home: not looked at
  makeHome(sandbox, "root/b/c/d/deep", release("21.0.2"));  // four levels down
  makeHome(sandbox, "root/b/c/d/e/deeper", release("22"));  // five: too deep
  std::vector<std::string> found;
  // Levels are counted below the start folder: b, c, d, deep makes four and is found, while deeper
  // is on the fifth. The comparison is ordered, so siblings have to come in the order of their
  // names.
  walkHomes(sandbox.file("root"), 4, [&](const std::string& h) { found.push_back(generic(h)); });
  EXPECT_EQ(found, (std::vector<std::string>{sandbox.file("root/a/jdk-17"),
                                             sandbox.file("root/b/c/d/deep")}));
  found.clear();
  // Depth 0 still looks at the start folder itself, while the negative depth below looks at
  // nothing.
  walkHomes(sandbox.file("root/a/jdk-17"), 0, [&](const std::string& h) { found.push_back(h); });
  EXPECT_EQ(found.size(), 1u);
  found.clear();
  walkHomes(sandbox.file("root"), -1, [&](const std::string& h) { found.push_back(h); });
  EXPECT_TRUE(found.empty());

  // A linked home is a home too.
  QV_REQUIRE_SYMLINKS();
  // The walk reports the link as a home of its own beside its target. Joining the two is the work
  // of collectJava.
  ASSERT_TRUE(testing::makeSymlink(sandbox.file("root/a/jdk-17"), sandbox.file("root/link")));
  found.clear();
  walkHomes(sandbox.file("root"), 4, [&](const std::string& h) { found.push_back(generic(h)); });
  EXPECT_EQ(found,
            (std::vector<std::string>{sandbox.file("root/a/jdk-17"),
                                      sandbox.file("root/b/c/d/deep"), sandbox.file("root/link")}));
}

TEST_F(JavaTree, CollectSortsDeduplicatesAndMarksManaged) {
  std::string data = sandbox.mkdir("data");
  std::string a17 = makeHome(sandbox, "x/a17", release("17.0.8"));
  std::string b17 = makeHome(sandbox, "x/b17", release("17.0.2"));
  std::string j8 = makeHome(sandbox, "x/j8", release("1.8.0_392"));
  std::string j21x86 = makeHome(sandbox, "x/j21-32", release("21.0.2", "i586"));
  std::string managed = makeHome(sandbox, "data/runtime/java-runtime-delta", release("21.0.3"));
  // Begins with the same text as data/runtime but is not inside it, so a plain prefix comparison
  // would wrongly mark it as managed.
  std::string beside = makeHome(sandbox, "data/runtime-old", release("16.0.1"));
  // Has no version in its release file and a java that fails, so probing it gives nothing and it
  // is left out.
  std::string broken = makeHome(sandbox, "x/broken", "IMPLEMENTOR=\"none\"\n", "", 1);
  // Where no link can be made the alias is a missing folder, which is left out too.
  if (testing::symlinksMissing().empty()) {
    ASSERT_TRUE(testing::makeSymlink(a17, sandbox.file("x/alias17")));
  }

  // Eleven paths for six homes. a17 comes with a trailing slash, through the link and plainly, and
  // j8 comes a second time through "/./". One broken home and one missing folder drop out.
  auto list = collectJava({j21x86, a17 + "/", b17, j8, sandbox.file("x/alias17"), a17, broken,
                           managed, beside, sandbox.file("x/missing"), sandbox.file("x/./j8")},
                          data);
  std::vector<std::string> homes;
  for (const Java& j : list) homes.push_back(generic(j.Home));
  // Major versions run downwards (21, 21, 17, 17, 16, 8) with the managed home in front. The
  // trailing slash given for a17 is gone from its Home.
  EXPECT_EQ(homes, (std::vector<std::string>{managed, j21x86, a17, b17, beside, j8}));
  EXPECT_TRUE(list[0].Managed);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_FALSE(list[i].Managed) << list[i].Home;
}

TEST_F(JavaTree, CandidatesComeFromTheEnvironmentAndTheRoots) {
  std::string javaHome = makeHome(sandbox, "env-home", release("11.0.2"));
  std::string onPath = makeHome(sandbox, "opt/jdk-21", release("21.0.2"));
  std::string home = sandbox.mkdir("home");
  std::string jdks = makeHome(sandbox, "home/.jdks/corretto-17", release("17.0.8"));
  std::string game = sandbox.mkdir("game");
  std::string data = sandbox.mkdir("data");
  std::string managed = makeHome(sandbox, "data/runtime/java-runtime-delta", release("21.0.3"));
  ScopedEnv e1("JAVA_HOME", javaHome);
#ifdef _WIN32
  // The official launcher's runtimes under APPDATA; PATH names the bin folder.
  std::string official = makeHome(
      sandbox, "appdata/.minecraft/runtime/java-runtime-gamma/windows-x64/java-runtime-gamma",
      release("17.0.3"));
  std::string inGame =
      makeHome(sandbox, "game/runtime/jre-legacy/windows-x64/jre-legacy", release("1.8.0_51"));
  // PATH also holds a folder that does not exist and empty entries. Neither may disturb the
  // expected order.
  ScopedEnv e2("PATH", sandbox.file("nothing-here") + ";" + onPath + "/bin;;");
  ScopedEnv e3("APPDATA", sandbox.file("appdata"));
  ScopedEnv e4("USERPROFILE", home);
  ScopedEnv e5("LOCALAPPDATA", sandbox.mkdir("local"));
  ScopedEnv e6("ProgramFiles", sandbox.mkdir("programs"));
  ScopedEnv e7("ProgramFiles(x86)", sandbox.file("programs"));
  ScopedEnv e8("ProgramW6432", sandbox.file("programs"));
  // The per-user .jdks come before the game folder's runtimes here.
  const std::vector<std::string> first = {javaHome, onPath, managed, official, jdks, inGame};
#else
  // PATH names a link to the executable, as distributions' alternatives do.
  std::string bin = sandbox.mkdir("usr-bin");
  // The link has to be followed to find the home: the folder above usr-bin is the sandbox, which
  // is not a Java home.
  ASSERT_TRUE(testing::makeSymlink(onPath + "/bin/java", bin + "/java"));
  std::string official =
      makeHome(sandbox, "home/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma",
               release("17.0.3"));
  // The home lies three levels below the runtime folder, within the depth of 4 that the roots are
  // searched to.
  std::string inGame =
      makeHome(sandbox, "game/runtime/jre-legacy/linux/jre-legacy", release("1.8.0_51"));
  ScopedEnv e2("PATH", sandbox.file("nothing-here") + ":" + bin + "::");
  ScopedEnv e3("HOME", home);
  const std::vector<std::string> first = {javaHome, onPath, managed, official, inGame};
#endif
  auto homes = candidateHomes(game, data);
  ASSERT_GE(homes.size(), first.size()) << ::testing::PrintToString(homes);
  // Only the leading homes are compared by position, since Javas installed on the machine may
  // follow.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(generic(homes[i]), first[i]) << i;
  // System folders come before the per-user .jdks on Linux, so its position depends on the machine
  // and it is looked for anywhere in the list.
  EXPECT_NE(std::find_if(homes.begin(), homes.end(),
                         [&](const std::string& h) { return generic(h) == jdks; }),
            homes.end());

  JavaCache cache;
  Context ctx = Context::background().with(cache);
  // Refresh searches anew and leaves its result in the cache that the context carries, which the
  // calls below rely on.
  auto detected = DetectJava(ctx, game, data, JavaScan::Refresh);
  auto find = [&](const std::string& h) {
    return std::find_if(detected.begin(), detected.end(),
                        [&](const Java& j) { return generic(j.Home) == h; });
  };
  ASSERT_NE(find(managed), detected.end());
  EXPECT_TRUE(find(managed)->Managed);
  ASSERT_NE(find(inGame), detected.end());
  EXPECT_EQ(find(inGame)->Major, 8);

  // Served from the cache until it is emptied.
  std::filesystem::remove_all(sandbox.file("data/runtime"));
  // The managed home is already deleted, so an equal list that still contains it proves that no
  // new search took place.
  EXPECT_EQ(DetectJava(ctx, game, data), detected);
  cache.forget();
  auto again = DetectJava(ctx, game, data);
  EXPECT_TRUE(std::none_of(again.begin(), again.end(),
                           [&](const Java& j) { return generic(j.Home) == managed; }));
}

TEST(JavaCache, NothingFoundIsKeptToo) {
  JavaCache cache;
  int searches = 0;
  // Counts its calls, so the test sees when the cache really searches.
  auto none = [&] {
    ++searches;
    return std::vector<Java>{};
  };
  EXPECT_TRUE(cache.detect(JavaScan::Cached, none).empty());
  EXPECT_TRUE(cache.detect(JavaScan::Cached, none).empty());
  // An empty list must count as a stored answer. If it were taken for "not searched yet", a
  // machine without Java would be searched on each call.
  EXPECT_EQ(searches, 1);
  // Refresh searches even though an answer is stored.
  cache.detect(JavaScan::Refresh, none);
  EXPECT_EQ(searches, 2);
  cache.forget();
  cache.detect(JavaScan::Cached, none);
  EXPECT_EQ(searches, 3);
}

TEST(JavaOnThisMachine, FindsTheInstalledOpenJDK) {
  const std::string jdk = "/usr/lib/jvm/java-17-openjdk-amd64";
  // Runs only where this exact path holds a java, so other layouts are skipped rather than failed.
  if (!std::filesystem::exists(testing::javaIn(jdk))) GTEST_SKIP() << "no OpenJDK 17 here";
  auto probed = probeJava(jdk);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->Major, 17);
  EXPECT_TRUE(probed->Bits64);

  testing::TempDir empty;
  // An empty JAVA_HOME and an empty HOME folder keep the user's own installations out, so the JDK
  // has to be found through the system folders or PATH.
  ScopedEnv noJavaHome("JAVA_HOME", "");
  ScopedEnv home("HOME", empty.path());
  auto list = DetectJava(Context::background(), empty.path(), empty.path(), JavaScan::Refresh);
  bool found = false;
  for (const Java& j : list) {
    // The same JDK may be listed under a linked name, so the folders are compared by identity and
    // not by their paths.
    if (std::filesystem::equivalent(j.Home, jdk)) {
      found = true;
      EXPECT_EQ(j.Major, 17);
      EXPECT_FALSE(j.Managed);
    }
  }
  EXPECT_TRUE(found);
  // Linked names of one installation appear once.
  std::set<std::string> real;
  // insert reports false for a path already in the set, so two entries leading to the same real
  // folder fail here.
  for (const Java& j : list)
    EXPECT_TRUE(real.insert(std::filesystem::canonical(j.Home).string()).second) << j.Home;
}

}  // namespace
}  // namespace qv
