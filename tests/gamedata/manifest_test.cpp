/*
 * Tests how the game version list is fetched, cached and refused, against two loopback servers
 * standing in for the official host and the mirror. The fixture redirects both public addresses to
 * the fakes, and the context passed to GetManifest carries the network and a cache whose clock the
 * test moves by hand. A test puts a body or a fault on a fake, calls GetManifest, and judges the
 * returned value or error, in some cases also the request count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "downloads/network.hpp"
#include "gamedata/manifest_fetch.hpp"
#include "platform/url_rewrite.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
constexpr const char* kPath = "/mc/game/version_manifest_v2.json";

class ManifestFetch : public ::testing::Test {
 protected:
  // The rewrite rules embed the fakes' addresses, so both fakes are started first.
  void SetUp() override {
    ASSERT_TRUE(official.start());
    ASSERT_TRUE(mirror.start());
    auto rw = http::UrlRewrite::parse(nlohmann::json{
        {"https://piston-meta.mojang.com/", official.url("/")},
        {"https://bmclapi2.bangbang93.com/", mirror.url("/")},
    }
                                          .dump());
    http::setEndpointRewrite(*rw);
    network.sources().set("official");
  }
  // The rewrite is set through a free function and outlives the fixture, so it is cleared before
  // the fakes go away.
  void TearDown() override { http::setEndpointRewrite({}); }

  // The cache's clock lambda reads this field at each call, so adding to it ages the cached copy
  // without sleeping.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  fake::Upstream official, mirror;
  // This test's own copy, aged by `now`.
  ManifestCache manifests{[this] { return now; }};
  dl::Network network;
  // Members are initialised in declaration order, so network and manifests must stay above the
  // context built from them.
  Context root = Context::background().with(network).with(manifests);
};

const char* const kSmall =
    R"({"latest":{"release":"1.20.1","snapshot":"23w31a"},"versions":[)"
    R"({"id":"1.20.1","type":"release","url":"https://piston-meta.mojang.com/v1/packages/ab/1.20.1.json",)"
    R"("time":"x","releaseTime":"2023-06-12T13:25:51+00:00","sha1":"ab","complianceLevel":1}]})";

TEST_F(ManifestFetch, OneDownloadPerTenMinutes) {
  official.put(kPath, kSmall);
  auto first = GetManifest(root);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)->Latest.Release, "1.20.1");
  ASSERT_EQ((*first)->Versions.size(), 1u);
  EXPECT_EQ((*first)->Versions[0].SHA1, "ab");

  // At 599 s the very same object comes back with no new request; 2 s later the copy is 601 s old,
  // past the 600 s limit, and a second request is made.
  now += 599s;
  auto second = GetManifest(root);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->get(), first->get());
  EXPECT_EQ(official.hits(kPath), 1);

  now += 2s;
  ASSERT_TRUE(GetManifest(root));
  EXPECT_EQ(official.hits(kPath), 2);
}

TEST_F(ManifestFetch, FailureIsReportedAndTheStaleCopyIsNotReturned) {
  official.put(kPath, kSmall);
  ASSERT_TRUE(GetManifest(root));
  now += 11min;
  // Both sources fail, so falling back from one to the other cannot hide the error.
  official.fault("/", fake::Fault{.status = 503});
  mirror.fault("/", fake::Fault{.status = 503});
  auto failed = GetManifest(root);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("获取版本列表失败：")) << failed.error().text();

  official.clearFaults();
  mirror.clearFaults();
  // This body arrives without a transfer fault and fails only when parsed, yet the caller sees the
  // same message prefix.
  official.put(kPath, "<html>not json</html>");
  auto garbage = GetManifest(root);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().text().starts_with("获取版本列表失败：")) << garbage.error().text();
}

TEST_F(ManifestFetch, ConcurrentCallersShareOneFetch) {
  official.put(kPath, kSmall);
  // The delay keeps the first request open long enough for the other threads to arrive while it is
  // still running.
  official.fault(kPath, fake::Fault{.latency = 300ms});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (GetManifest(root)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  // Hits on both hosts are added up, so a second fetch that went to the mirror would count too.
  EXPECT_EQ(official.hits(kPath) + mirror.hits(kPath), 1);
}

TEST_F(ManifestFetch, RealManifestKeepsItsEntries) {
  QV_REQUIRE_FIXTURES();
  std::ifstream in(testing::fixturesDir() + "/versions/version_manifest_v2.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  official.put(kPath, text);
  auto m = GetManifest(root);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ((*m)->Latest.Release, "1.21.4");
  EXPECT_EQ((*m)->Latest.Snapshot, "25w08a");
  EXPECT_EQ((*m)->Versions.size(), 798u);
  auto raw = nlohmann::json::parse(text);
  auto back = manifestToJSON(**m);
  // First, middle and last of the 798 entries are compared with the source text.
  for (size_t i : {size_t(0), size_t(400), size_t(797)}) {
    for (const char* key : {"id", "type", "url", "sha1", "releaseTime"}) {
      EXPECT_EQ(back["versions"][i][key], raw["versions"][i][key]) << i << key;
    }
  }
}

}  // namespace
}  // namespace qv
