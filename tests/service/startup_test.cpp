// The start-up work, observed through what it leaves behind. The delays are
// set to nothing here; the service's own delays are checked only for ending
// with the service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "downloads/network.hpp"
#include "gamedata/config.hpp"
#include "java/discovery.hpp"
#include "platform/url_rewrite.hpp"
#include "service/app.hpp"
#include "service/startup.hpp"
#include "support/java_home.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::ScopedEnv;

class StartupTest : public testing::SandboxedTest {
 protected:
  // A sparse file of the given size whose modification time lies `age` back.
  std::string cacheFile(const std::string& rel, int64_t size, std::chrono::hours age) {
    std::string p = sandbox.write(rel, "");
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    fsys::last_write_time(p, fsys::file_time_type::clock::now() - age);
    return p;
  }
  // A Java installation that detection finds under the data folder.
  std::string fakeJava(const std::string& data) {
    std::string javaHome = data + "/runtime/java-runtime-gamma";
    sandbox.write("data/runtime/java-runtime-gamma/release",
                  "JAVA_VERSION=\"17.0.8\"\nOS_ARCH=\"amd64\"\n");
    testing::writeJavaHome(sandbox, "data/runtime/java-runtime-gamma", "", 1);
    return javaHome;
  }
  ScopedEnv noJavaHome{"JAVA_HOME", ""};
  ScopedEnv home{"HOME", sandbox.path()};
  ScopedEnv config{"XDG_CONFIG_HOME", sandbox.file("config")};
};

TEST_F(StartupTest, WorkFillsTheJavaCacheAndTrimsBothCaches) {
  constexpr int64_t kMiB = 1 << 20;
  const std::string data = sandbox.mkdir("data");
  // 200 MiB of pictures younger than 60 days, and one small picture older.
  std::vector<std::string> pictures;
  for (int i = 0; i < 4; ++i)
    pictures.push_back(
        cacheFile("data/cache/img/p" + std::to_string(i), 50 * kMiB, (40 - i) * 24h));
  std::string stale = cacheFile("data/cache/img/stale", 1000, 61 * 24h);
  // Map tiles far below their limit: only the age decides.
  std::string oldTile = cacheFile("data/cache/map/w/0/old.png", 1000, 91 * 24h);
  std::string youngTile = cacheFile("data/cache/map/w/0/young.png", 1000, 89 * 24h);

  std::string java = fakeJava(data);
  Store store(data, sandbox.path());
  store.Update([&](Config& c) { c.GameDir = sandbox.mkdir("game"); });
  JavaCache javaCache;  // this test's own, filled by the start-up work
  Context ctx = Context::background().with(javaCache);
  startupWork(ctx, store, data, StartupTimings{0ms, 0ms});

  EXPECT_FALSE(fsys::exists(pictures[0])) << "the oldest picture goes first";
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(fsys::exists(pictures[i])) << i;
  EXPECT_FALSE(fsys::exists(stale));
  EXPECT_FALSE(fsys::exists(oldTile));
  EXPECT_TRUE(fsys::exists(youngTile));

  // The detection result stays cached after the installation is gone.
  fsys::remove_all(java);
  auto cached = DetectJava(ctx, sandbox.file("game"), data);
  EXPECT_TRUE(std::any_of(cached.begin(), cached.end(), [&](const Java& j) {
    return fsys::path(j.Home).generic_string() == java && j.Managed;
  }));
}

TEST_F(StartupTest, ServiceCreationSetsTheSourceRemovesLegacyEntriesAndEndsItsWorkWithTheService) {
  fake::Upstream up;
  ASSERT_TRUE(up.start());
  // The source probe goes to the fake, never outside.
  http::setEndpointRewrite(*http::UrlRewrite::parse(nlohmann::json{
      {"https://piston-meta.mojang.com/", up.url("/meta/")},
      {"https://bmclapi2.bangbang93.com/",
       up.url("/mirror/")}}.dump()));
  sandbox.write("data/config.json", R"({"source":"bmclapi"})");
  sandbox.write("data/site/index.html", "old");
  sandbox.write("data/site/img/a.png", "old");
  sandbox.write("data/site_login.json", "{}");
  sandbox.write("data/announcements.json", "[]");
  sandbox.write("data/accounts.json", "{\"accounts\":[]}");

  auto t0 = std::chrono::steady_clock::now();
  auto app = App::New(sandbox.file("data"), sandbox.path());
  EXPECT_EQ(app->network().sources().current(), "bmclapi");
  for (const char* gone : {"site", "site_login.json", "announcements.json"}) {
    EXPECT_FALSE(fsys::exists(sandbox.file("data/") + gone)) << gone;
  }
  EXPECT_TRUE(fsys::exists(sandbox.file("data/accounts.json")));
  // The start-up work is waiting out its delays now; closing the service
  // must not wait for them (1.2 s and 20 s).
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  http::setEndpointRewrite({});
}

}  // namespace
}  // namespace qv
