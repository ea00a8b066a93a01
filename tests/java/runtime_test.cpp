/*
 * Tests how a Java is chosen, detected and downloaded. The first tests feed hand-made lists and
 * paths to the selection functions. The RuntimeInstall tests run the whole download against local
 * fake servers: SetUp redirects the official hosts to them, publish() puts a component's files,
 * manifest and index there, and InstallRuntime or ResolveJava then fetches it into the sandbox. A
 * component has to be published before it is installed, since publish() is also what uploads the
 * index.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "downloads/network.hpp"
#include "gamedata/version.hpp"
#include "java/discovery.hpp"
#include "java/runtime.hpp"
#include "java/select.hpp"
#include "platform/crypto.hpp"
#include "platform/url_rewrite.hpp"
#include "support/java_home.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// A path as compared here: Windows takes "/" and "\\" alike.
std::string generic(const std::string& p) { return std::filesystem::path(p).generic_string(); }

// Without a home the path is derived from the other two values: java(17) gives "/j/17" and
// java(17, false) gives "/j/17-32". An explicit home tells apart two entries of the same major.
Java java(int major, bool bits64 = true, std::string home = "") {
  Java j;
  j.Major = major;
  j.Bits64 = bits64;
  j.Home = home.empty() ? "/j/" + std::to_string(major) + (bits64 ? "" : "-32") : home;
  return j;
}

TEST(JavaSelection, ComponentsAndRequirements) {
  // The rows sit on both sides of each change of component: 8 and 9, 16 and 17, 17 and 18, 21 and
  // 22. Moving a boundary by one breaks a row.
  const std::pair<int, const char*> table[] = {
      {5, "jre-legacy"},
      {8, "jre-legacy"},
      {9, "java-runtime-alpha"},
      {16, "java-runtime-alpha"},
      {17, "java-runtime-gamma"},
      {18, "java-runtime-delta"},
      {21, "java-runtime-delta"},
      {22, "java-runtime-epsilon"},
      {25, "java-runtime-epsilon"},
  };
  for (const auto& [major, component] : table) EXPECT_EQ(componentFor(major), component) << major;

  Version modern;
  modern.JavaVersion = JavaRequirement{"java-runtime-delta", 21};
  EXPECT_EQ(javaRequirement(modern).Major, 21);
  EXPECT_EQ(javaRequirement(modern).Component, "java-runtime-delta");
  // A document that names no Java counts as needing Java 8.
  EXPECT_EQ(javaRequirement(Version{}).Major, 8);
  EXPECT_EQ(javaRequirement(Version{}).Component, "jre-legacy");
  // The instance's own major outranks the document's 21. The component has to follow it: keeping
  // the document's java-runtime-delta would pair major 17 with a Java 21 runtime.
  modern.QV = InstanceMeta{.JavaMajor = 17};
  EXPECT_EQ(javaRequirement(modern).Major, 17);
  EXPECT_EQ(javaRequirement(modern).Component, "java-runtime-gamma");
  Version majorOnly;
  // With an empty component the name is derived from the major, as in the table above.
  majorOnly.JavaVersion = JavaRequirement{"", 21};
  EXPECT_EQ(javaRequirement(majorOnly).Component, "java-runtime-delta");
}

TEST(JavaSelection, Picking) {
  struct Case {
    const char* what;
    std::vector<Java> list;  // sorted as detection sorts
    int major;
    std::string home;  // empty: nothing fits
  };
  // An exact 64-bit match wins. Otherwise a requirement of 16 or 17 or 21 accepts the lowest newer
  // major up to five above it, so 17 takes 22 but not 23, while 8 and 11 accept no other major. An
  // older Java is not taken. Among equals the first in the list wins, so the detection order
  // decides.
  const Case cases[] = {
      {"exact 21", {java(22), java(21), java(17)}, 21, "/j/21"},
      {"only newer", {java(22)}, 21, "/j/22"},
      {"only older", {java(17)}, 21, ""},
      {"8 needs exact", {java(11), java(17)}, 8, ""},
      {"8 exact", {java(17), java(8)}, 8, "/j/8"},
      {"32-bit exact never", {java(17, false)}, 17, ""},
      {"lowest newer", {java(22), java(21), java(20)}, 17, "/j/20"},
      {"newer beyond five", {java(23)}, 17, ""},
      {"newer edge five", {java(22)}, 17, "/j/22"},
      {"below 16 takes no newer", {java(17)}, 11, ""},
      {"16 takes newer", {java(21)}, 16, "/j/21"},
      {"first of equals", {java(17, true, "/a"), java(17, true, "/b")}, 17, "/a"},
      {"first of equal newer", {java(21, true, "/a"), java(21, true, "/b")}, 17, "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto picked = pickJava(c.list, c.major);
    // An empty result is turned into an empty home, which lets the "nothing fits" rows use the
    // same comparison.
    EXPECT_EQ(picked ? picked->Home : "", c.home);
  }
}

TEST(JavaSelection, ManualPaths) {
  // The rows are not split by platform, so Windows paths have to be cut correctly on Linux too,
  // where a backslash is an ordinary file name character. A path to the program loses its last two
  // parts; a folder loses just its trailing separator.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Java\\jdk-17\\bin\\javaw.exe", "C:\\Java\\jdk-17"},
      {"C:\\Java\\jdk-17\\bin\\java.exe", "C:\\Java\\jdk-17"},
      {"C:\\Java\\jdk-17\\", "C:\\Java\\jdk-17"},
      {"/usr/lib/jvm/jdk/bin/java", "/usr/lib/jvm/jdk"},
      {"/usr/lib/jvm/jdk/", "/usr/lib/jvm/jdk"},
      {"/usr/lib/jvm/jdk", "/usr/lib/jvm/jdk"},
  };
  for (const auto& [typed, home] : cases) EXPECT_EQ(manualJavaHome(typed), home) << typed;
}

TEST(RuntimeIndex, BothSystemKeysOfTheRealIndex) {
  QV_REQUIRE_FIXTURES();
  std::ifstream in(testing::fixturesDir() + "/runtime/all.json");
  json index = json::parse(in);
  // Both keys are checked whatever the host is, so a run on one system also covers the other's
  // entries.
  for (const std::string& key :
       {platform::linuxFacts().runtimeKey, platform::windowsFacts().runtimeKey}) {
    SCOPED_TRACE(key);
    auto delta = findRuntime(index, key, "java-runtime-delta");
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->manifestURL.starts_with("https://piston-meta.mojang.com/"));
    // A SHA-1 digest written in hex has 40 digits.
    EXPECT_EQ(delta->manifestSHA1.size(), 40u);
    EXPECT_TRUE(delta->versionName.starts_with("21.")) << delta->versionName;
  }
  EXPECT_EQ(platform::windowsFacts().runtimeKey, "windows-x64");
  // An unknown component and an unknown system key both give an empty result instead of an
  // exception from the JSON lookup.
  EXPECT_FALSE(findRuntime(index, "linux", "no-such-component"));
  EXPECT_FALSE(findRuntime(index, "amiga", "jre-legacy"));
}

// The runtime index and manifests of a fake Mojang.
class RuntimeInstall : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(up.start());
    ASSERT_TRUE(mirror.start());
    auto rw = http::UrlRewrite::parse(json{
        {"https://piston-meta.mojang.com/", up.url("/meta/")},
        {"https://piston-data.mojang.com/", up.url("/data/")},
        {"https://bmclapi2.bangbang93.com/", mirror.url("/")},
    }
                                          .dump());
    http::setEndpointRewrite(*rw);
    network.sources().set("official");
    data = sandbox.mkdir("data");
  }
  // The rewrite is set outside the fixture and would outlive it. Clearing it keeps later tests
  // from being sent to servers that are gone.
  void TearDown() override { http::setEndpointRewrite({}); }

  // Stores the body on the fake server and returns the matching "downloads" object. The address
  // names the official host, so the download passes through the rewrite, and hash and size are
  // computed from the body so that they agree with what is served.
  json raw(const std::string& rel, const std::string& body) {
    up.put("/data/" + rel, body);
    return json{{"raw",
                 {{"url", "https://piston-data.mojang.com/" + rel},
                  {"sha1", crypto::sha1Hex(body)},
                  {"size", static_cast<int64_t>(body.size())}}}};
  }

  // Publishes a component for the given prefix inside the runtime folder.
  void publish(const std::string& component, const std::string& version, const std::string& prefix,
               bool tamper = false) {
    // The prefix goes in front of the Java's own entries, so the same content can be laid out flat
    // or inside a bundle folder.
    json files = json::object();
    files[prefix + "bin"] = {{"type", "directory"}};
    files[prefix + testing::javaRel()] = {
        {"type", "file"},
        {"executable", true},
        {"downloads", raw(component + "/java", "#!/bin/sh\nexit 1\n")}};
    files[prefix + "release"] = {
        {"type", "file"},
        {"executable", false},
        {"downloads",
         raw(component + "/release", "JAVA_VERSION=\"" + version + "\"\nOS_ARCH=\"amd64\"\n")}};
    // A third entry type beside directories and files; the installs below have to succeed with it
    // in the manifest.
    files[prefix + "legal"] = {{"type", "link"}, {"target", "../legal"}};
    // Two levels above data/runtime/<component> is the data folder itself, so writing this entry
    // would create data/escape. The install is expected to succeed without creating it.
    files["../../escape"] = {{"type", "file"}, {"downloads", raw(component + "/escape", "x")}};
    std::string manifest = json{{"files", files}}.dump();
    up.put("/meta/manifests/" + component + ".json", manifest);
    // The index is a member and grows with each call, and the whole of it is uploaded again below,
    // so components published earlier stay available.
    json& forHost = index[platform::host().runtimeKey];
    // An empty list means the component is known but not offered. BundleLayoutAndFailures relies
    // on this for its jre-legacy message.
    if (!forHost.contains("jre-legacy")) forHost["jre-legacy"] = json::array();
    // The tampered hash has the right length but does not match the manifest, so the manifest can
    // be fetched and the install must stop at the hash check.
    forHost[component] =
        json::array({{{"manifest",
                       {{"url", "https://piston-meta.mojang.com/manifests/" + component + ".json"},
                        {"sha1", tamper ? std::string(40, 'a') : crypto::sha1Hex(manifest)}}},
                      {"version", {{"name", version}}}}});
    up.put("/meta/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
           index.dump());
  }

  fake::Upstream up, mirror;
  std::string data;
  json index = json::object();
  // The network of this test's downloads, handed down with `root`.
  dl::Network network;
  // Has to be declared after `network`: members are initialised in order of declaration, and this
  // one uses it.
  Context root = Context::background().with(network);
};

TEST_F(RuntimeInstall, InstallsMarksManagedAndEmptiesTheDetectionCache) {
  // An empty JAVA_HOME and a HOME inside the sandbox keep the user's own Java settings out of the
  // detection.
  ScopedEnv noJavaHome("JAVA_HOME", "");
  ScopedEnv home("HOME", sandbox.path());
  std::string game = sandbox.mkdir("game");
  JavaCache cache;
  Context ctx = root.with(cache);
  (void)DetectJava(ctx, game, data, JavaScan::Refresh);  // fill the cache without the new runtime

  // Published only after the scan above, so the cached list cannot contain the new runtime.
  publish("java-runtime-delta", "21.0.3", "");
  std::vector<Progress> reports;
  auto j = InstallRuntime(ctx, data, "java-runtime-delta", 4,
                          [&](const Progress& p) { reports.push_back(p); });
  ASSERT_TRUE(j) << j.error().text();
  const std::string target = data + "/runtime/java-runtime-delta";
  // The returned home may carry Windows separators while `target` is built with slashes, hence the
  // conversion.
  EXPECT_EQ(generic(j->Home), target);
  EXPECT_EQ(j->Major, 21);
  EXPECT_TRUE(j->Managed);
  ASSERT_TRUE(std::filesystem::exists(testing::javaIn(target)));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((target + "/bin/java").c_str(), &st), 0);
  // The manifest marks the program as executable, which must end up as mode 0755. The mask removes
  // the file type bits that stat also returns.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_FALSE(std::filesystem::exists(sandbox.file("escape")));
  EXPECT_FALSE(std::filesystem::exists(data + "/escape"));
  ASSERT_FALSE(reports.empty());
  // The last report names the full version from the index, not just the major.
  EXPECT_EQ(reports.back().Stage, "Java 21.0.3");

  auto detected = DetectJava(ctx, game, data);  // no refresh: the cache was emptied
  auto found = std::find_if(detected.begin(), detected.end(),
                            [&](const Java& x) { return generic(x.Home) == target; });
  ASSERT_NE(found, detected.end());
  // Detection has to recognise a managed runtime by itself, since this entry comes from a scan and
  // not from InstallRuntime.
  EXPECT_TRUE(found->Managed);
}

TEST_F(RuntimeInstall, BundleLayoutAndFailures) {
  // The home lies three folders below the component folder, so the installer has to locate it
  // instead of assuming the top.
  publish("java-runtime-gamma", "17.0.8", "jre.bundle/Contents/Home/");
  auto bundle = InstallRuntime(root, data, "java-runtime-gamma", 2);
  ASSERT_TRUE(bundle) << bundle.error().text();
  EXPECT_EQ(generic(bundle->Home), data + "/runtime/java-runtime-gamma/jre.bundle/Contents/Home");

  // An empty component name is treated as jre-legacy, as the message shows; its list in the index
  // is empty here.
  auto missing = InstallRuntime(root, data, "", 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "官方没有为此系统提供 jre-legacy");
  auto unknown = InstallRuntime(root, data, "java-runtime-omega", 2);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "官方没有为此系统提供 java-runtime-omega");

  publish("java-runtime-epsilon", "25.0.1", "", /*tamper=*/true);
  EXPECT_FALSE(InstallRuntime(root, data, "java-runtime-epsilon", 2));
  // After the failed manifest check no Java program may be left behind that a later scan could
  // take for a usable one.
  EXPECT_FALSE(
      std::filesystem::exists(data + "/runtime/java-runtime-epsilon/" + testing::javaRel()));

  EXPECT_FALSE(InstallRuntime(root, data, "../../etc", 2));

  // Both servers answer 500, so neither source can supply the index and the error about the list
  // itself comes up.
  up.fault("/meta/v1/", fake::Fault{.status = 500});
  mirror.fault("/", fake::Fault{.status = 500});
  auto noIndex = InstallRuntime(root, data, "java-runtime-gamma", 2);
  ASSERT_FALSE(noIndex);
  EXPECT_TRUE(noIndex.error().text().starts_with("获取 Java 运行时列表失败："))
      << noIndex.error().text();
}

TEST_F(RuntimeInstall, ResolveJavaManualDetectedOrDownloaded) {
  ScopedEnv noJavaHome("JAVA_HOME", "");
  ScopedEnv home("HOME", sandbox.path());
  std::string game = sandbox.mkdir("game");
  // This document names no Java, so it needs Java 8.
  sandbox.write("game/versions/old/old.json", R"({"id":"old"})");
  sandbox.write(
      "game/versions/new/new.json",
      R"({"id":"new","javaVersion":{"component":"java-runtime-delta","majorVersion":21}})");
  std::string manual = sandbox.write("manual/jdk/release", "JAVA_VERSION=\"11.0.2\"\n");
  testing::writeJavaHome(sandbox, "manual/jdk", "", 1);

  Config cfg;
  cfg.GameDir = game;
  cfg.Threads = 4;
  cfg.JavaMode = "manual";
  // Points at the program inside a JDK 11. Version "old" needs 8, so accepting it shows that
  // manual mode skips the version rule.
  cfg.JavaPath = testing::javaIn(sandbox.file("manual/jdk"));
  auto m = ResolveJava(root, data, "old", cfg);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Major, 11);  // used whatever its version
  // The folder above the JDK is no Java home. The message repeats the path as the user set it.
  cfg.JavaPath = sandbox.file("manual");
  auto bad = ResolveJava(root, data, "old", cfg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "手动指定的 Java 无效：" + sandbox.file("manual"));

  // Nothing on this machine is Java 8, so the launcher installs it.
  cfg.JavaMode = "auto";
  publish("jre-legacy", "1.8.0_51", "");
  std::vector<std::string> stages;
  auto installed = ResolveJava(root, data, "old", cfg,
                               JavaHooks{[&](const std::string& s) { stages.push_back(s); }, {}});
  // A real Java 8 on the machine is detected and returned unmanaged, and no download starts, so
  // the checks below would have nothing to test.
  if (installed && !installed->Managed) GTEST_SKIP() << "this machine has a 64-bit Java 8";
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(installed->Major, 8);
  // The hook is called once, for the download; detection reports no stage of its own.
  EXPECT_EQ(stages, std::vector<std::string>{"下载 Java 8"});
  // Found again next time without downloading.
  auto again = ResolveJava(root, data, "old", cfg);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Home, installed->Home);
  // Still one request for the manifest after two calls, so the second answer came from detection.
  EXPECT_EQ(up.hits("/meta/manifests/jre-legacy.json"), 1);

  // A version that does not exist fails even though a Java is now installed.
  EXPECT_FALSE(ResolveJava(root, data, "absent", cfg));
}

}  // namespace
}  // namespace qv
