// Download sources: candidate order, host health and speed, messages, hedged
// fetches and the probe, against fake upstreams on 127.0.0.1.

#include "downloads/sources.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "downloads/network.hpp"
#include "platform/url_rewrite.hpp"
#include "upstream.hpp"

namespace qv::dl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One second in nanoseconds, the unit of the clock that OrderTable hands to HostStats.
constexpr int64_t kSec = 1'000'000'000;
const std::string kOfficial = "https://libraries.minecraft.net/a/b.jar";
// Must stay equal to what mirrorForm makes of kOfficial: the tests below compare candidates with
// both strings as they stand.
const std::string kMirror = "https://bmclapi2.bangbang93.com/maven/a/b.jar";

// The prefix is swapped and the rest of the path kept. The Quilt rule covers the host together
// with /repository/release/, so another path on that host has no mirror form and gives nullopt.
TEST(CandidatesTest, MirrorForms) {
  EXPECT_EQ(mirrorForm(kOfficial), kMirror);
  EXPECT_EQ(mirrorForm("https://resources.download.minecraft.net/ab/abcd"),
            "https://bmclapi2.bangbang93.com/assets/ab/abcd");
  EXPECT_EQ(mirrorForm("https://maven.quiltmc.org/repository/release/x.jar"),
            "https://bmclapi2.bangbang93.com/maven/x.jar");
  EXPECT_EQ(mirrorForm("https://api.modrinth.com/v2/project/x"),
            "https://mod.mcimirror.top/modrinth/v2/project/x");
  EXPECT_EQ(mirrorForm("https://cdn.modrinth.com/data/x"), "https://mod.mcimirror.top/data/x");
  EXPECT_EQ(mirrorForm("https://maven.quiltmc.org/other/x.jar"), std::nullopt);
  EXPECT_EQ(mirrorForm("https://LIBRARIES.minecraft.net/x"), std::nullopt);  // case-sensitive
}

// Sickness outranks measured speed, and a clear lead in speed outranks the preferred source. Each
// row builds its own HostStats, so nothing learnt in one row reaches the next.
TEST(CandidatesTest, OrderTable) {
  int64_t now = 1000 * kSec;
  struct Row {
    const char* name;
    std::string source, probed;
    int64_t officialSpeed, mirrorSpeed;
    int officialFails;
    int64_t officialLastFailAgo;
    bool officialFirst;
  };
  // 1501 against 1000 is just over 1.5 times and swaps; 1500 is not over and keeps the order. Six
  // failures make a host sick while the last is 119 s old but no longer at 121 s, and five are too
  // few even after 1 s. The probe's result matters only under "auto"; with no result yet, the
  // mirror leads.
  const Row rows[] = {
      {"bmclapi prefers mirror", "bmclapi", "official", 0, 0, 0, 0, false},
      {"official prefers official", "official", "", 0, 0, 0, 0, true},
      {"auto follows probe official", "auto", "official", 0, 0, 0, 0, true},
      {"auto follows probe bmclapi", "auto", "bmclapi", 0, 0, 0, 0, false},
      {"auto before probe: mirror", "auto", "", 0, 0, 0, 0, false},
      {"mirror > 1.5x faster swaps", "official", "", 1000, 1501, 0, 0, false},
      {"exactly 1.5x keeps order", "official", "", 1000, 1500, 0, 0, true},
      {"one speed unknown keeps order", "official", "", 0, 5000, 0, 0, true},
      {"sick official goes last", "official", "", 0, 0, 6, 119 * kSec, false},
      {"sickness ends after 120 s", "official", "", 0, 0, 6, 121 * kSec, true},
      {"five failures are not sick", "official", "", 0, 0, 5, 1 * kSec, true},
      {"sick beats speed", "bmclapi", "", 5000, 1000, 6, 1 * kSec, false},
  };
  for (const Row& r : rows) {
    // HostStats reads this variable through the lambda's reference, so assigning to it moves the
    // time that HostStats sees.
    int64_t clock = now;
    // Speeds below 128 KiB are ignored, so scale the table's speeds up.
    HostStats scaled([&clock] { return clock; });
    // A table speed of 1000 becomes 1,000,000 bytes in one second, well over the 131,072 byte
    // floor. Zero records no sample, which leaves that speed unknown.
    if (r.officialSpeed) scaled.markSpeed(kOfficial, r.officialSpeed * 1000, 1000ms);
    if (r.mirrorSpeed) scaled.markSpeed(kMirror, r.mirrorSpeed * 1000, 1000ms);
    // The clock is set back while the failures are recorded and then returned to `now`, so that
    // the last failure is exactly officialLastFailAgo old when the order is asked for.
    clock = now - r.officialLastFailAgo;
    for (int i = 0; i < r.officialFails; ++i) scaled.markFail(kOfficial);
    clock = now;
    auto got = orderCandidates(kOfficial, r.source, r.probed, scaled);
    // Fatal, because the next line indexes the vector.
    ASSERT_EQ(got.size(), 2u) << r.name;
    EXPECT_EQ(got[0], r.officialFirst ? kOfficial : kMirror) << r.name;
  }
  HostStats none;
  // A host without a mirror form gives only itself, even when the mirror is preferred.
  EXPECT_EQ(orderCandidates("https://example.org/x", "bmclapi", "", none),
            std::vector<std::string>{"https://example.org/x"});
}

TEST(HostStatsTest, SpeedSamples) {
  HostStats s;
  s.markSpeed(kOfficial, 100000, 1s);  // under 128 KiB: ignored
  EXPECT_EQ(s.speed(kOfficial), 0);
  s.markSpeed(kOfficial, 1 << 20, 0s);  // no time: ignored
  EXPECT_EQ(s.speed(kOfficial), 0);
  // 1,048,576 bytes in half a second are 2,097,152 bytes/s. As the first sample that counts, it is
  // taken as it is.
  s.markSpeed(kOfficial, 1 << 20, 500ms);
  EXPECT_EQ(s.speed(kOfficial), 2097152);
  s.markSpeed(kOfficial, 1 << 20, 1s);
  // A new sample weighs one third and the old value two thirds: (1,048,576 + 4,194,304) / 3 gives
  // 1,747,626 in whole numbers.
  EXPECT_EQ(s.speed(kOfficial), (1048576 + 2 * 2097152) / 3);
  s.markOK(kOfficial);
  EXPECT_FALSE(s.sick(kOfficial));
}

TEST(MessagesTest, HostShortUrlAndNetErr) {
  // The port stays part of the host, while the path, the query and any user name are dropped.
  EXPECT_EQ(host("http://127.0.0.1:8080/x?y"), "127.0.0.1:8080");
  EXPECT_EQ(host("https://user@example.org/x"), "example.org");
  std::string noHost(200, 'a');
  // 200 characters are cut to the first 40 and the last 30. Text without a host goes the same way,
  // so host() still gives a message something short to show.
  EXPECT_EQ(shortURL(noHost), std::string(40, 'a') + "…" + std::string(30, 'a'));
  EXPECT_EQ(host(noHost), shortURL(noHost));
  EXPECT_EQ(shortURL("https://example.org/x"), "example.org/x");

  EXPECT_EQ(netErr("https://h.example/x", errStalled()).text(), "h.example 长时间没有数据");
  EXPECT_EQ(netErr("https://h.example/x", errSlow()).text(), "h.example 速度过慢");
  EXPECT_EQ(netErr("https://h.example/x", Error::timeout("Connection timed out")).text(),
            "连接 h.example 超时");
  // A passed deadline reads the same as a connection timeout.
  EXPECT_EQ(netErr("https://h.example/x", Error::deadlineExceeded()).text(), "连接 h.example 超时");
  std::string longText(200, 'e');
  // The cause is cut after 80 characters, which keeps a long system text from filling the message.
  EXPECT_EQ(netErr("https://h.example/x", Error::msg(longText)).text(),
            "无法连接 h.example（" + std::string(80, 'e') + "…）");
  EXPECT_EQ(httpErr(503).text(), "HTTP 503");
  EXPECT_EQ(httpErr(503).httpStatus(), 503);
}

// Two fakes stand for the library host and the BMCLAPI mirror.
class SourcesFakeTest : public ::testing::Test {
 protected:
  // The fakes start first because the rewrite table is built from their addresses. Tests can then
  // ask for the real hosts' URLs, and candidates are formed from those before any request reaches
  // a fake.
  void SetUp() override {
    ASSERT_TRUE(official.start());
    ASSERT_TRUE(mirror.start());
    auto rw = http::UrlRewrite::parse(nlohmann::json{
        {"https://libraries.minecraft.net/", official.url("/")},
        {"https://piston-meta.mojang.com/", official.url("/")},
        {"https://bmclapi2.bangbang93.com/", mirror.url("/")},
    }
                                          .dump());
    http::setEndpointRewrite(*rw);
    state.sources().set("official");
  }
  // The rewrite is set outside `state` and would outlive the fixture, sending later requests to
  // fakes that are gone.
  void TearDown() override { http::setEndpointRewrite({}); }
  fake::Upstream official, mirror;
  // What this test's fetches learn, handed down with `root`.
  Network state;
  // Declared after `state`, since members are initialised in order and this one uses it.
  Context root = Context::background().with(state);
};

TEST_F(SourcesFakeTest, GetOnceMessages) {
  official.put("/ok", "body");
  auto ok = getOnce(root, official.url("/ok"), 20s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "body");
  auto missingDoc = getOnce(root, official.url("/nope"), 20s);
  ASSERT_FALSE(missingDoc);
  EXPECT_EQ(missingDoc.error().text(),
            "127.0.0.1:" + std::to_string(official.port()) + " 返回 HTTP 404");
  auto refused = getOnce(root, "http://127.0.0.1:1/x", 20s);
  ASSERT_FALSE(refused);
  // Only the start is compared: the text in the brackets is the system's own cause.
  EXPECT_TRUE(refused.error().text().starts_with("无法连接 127.0.0.1:1（"))
      << refused.error().text();
}

// The second source starts once 1.2 s have passed on the network's clock
// without an answer, and the first answer wins.
TEST_F(SourcesFakeTest, HedgeStartsSecondAfterDelayAndFirstAnswerWins) {
  official.put("/slow/x.jar", "official");
  fake::Fault late;
  late.latency = 3s;
  official.fault("/slow/", late);
  mirror.put("/maven/slow/x.jar", "mirror");
  // Atomic because the fetching thread reads the clock while the test moves it.
  std::atomic<int64_t> now{1'000'000'000'000};
  // With no ticker thread, an alarm can go off only when `advance` calls tick().
  Network timed([&] { return now.load(); }, WatchdogTicker::Thread::None);
  timed.sources().set("official");
  auto advance = [&](std::chrono::nanoseconds d) {
    now += d.count();
    timed.alarms().tick();
  };
  auto got = std::async(std::launch::async, [&] {
    return GetBytes(Context::background().with(timed),
                    "https://libraries.minecraft.net/slow/x.jar");
  });
  // The clock may move only after the hedge's alarm is set; moved earlier, the delay would be
  // counted from the later time and the checks at 1.2 s would miss.
  timed.alarms().awaitSet(1);
  ASSERT_TRUE(official.awaitHits("/slow/x.jar", 1));
  advance(1200ms - 1ns);
  EXPECT_EQ(timed.alarms().pending(), 1u) << "hedged before 1.2 s";
  EXPECT_EQ(mirror.hits("/maven/slow/x.jar"), 0);
  advance(1ns);
  EXPECT_EQ(timed.alarms().pending(), 0u) << "not hedged at 1.2 s";
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  auto r = got.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "mirror");
  EXPECT_EQ(official.hits("/slow/x.jar"), 1);
  EXPECT_EQ(mirror.hits("/maven/slow/x.jar"), 1);
}

// Two sources in each of two passes make four requests, two on each fake.
TEST_F(SourcesFakeTest, FailureStartsSecondAtOnceAndTwoPassesMakeFourRequests) {
  auto t0 = Clock::now();
  auto r = GetBytes(root, "https://libraries.minecraft.net/gone/x.jar");
  ASSERT_FALSE(r);
  EXPECT_LT(Clock::now() - t0, 1000ms);  // no hedge delay after a 404
  EXPECT_EQ(official.hits("/gone/x.jar"), 2);
  EXPECT_EQ(mirror.hits("/maven/gone/x.jar"), 2);
  EXPECT_TRUE(r.error().text().ends_with("返回 HTTP 404")) << r.error().text();
}

// The fake's own address has no mirror form, so there is one candidate and the two passes make two
// requests.
TEST_F(SourcesFakeTest, HostOutsideTableMakesTwoRequests) {
  auto r = GetBytes(root, official.url("/solo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(official.hits("/solo"), 2);
}

TEST_F(SourcesFakeTest, GetJsonDecodes) {
  official.put("/doc.json", R"({"a": [1, 2]})");
  nlohmann::json doc;
  ASSERT_TRUE(GetJSON(root, "https://libraries.minecraft.net/doc.json", doc));
  EXPECT_EQ(doc["a"][1], 2);
  // The body arrives whole but is not valid JSON, so this failure comes from decoding and not from
  // the transfer.
  official.put("/bad.json", "{");
  auto bad = GetJSON(root, "https://libraries.minecraft.net/bad.json", doc);
  EXPECT_FALSE(bad);
}

TEST_F(SourcesFakeTest, CancelledGetBytesReturnsCancellation) {
  // Both sources are held for 5 s, so neither can answer before the cancellation.
  fake::Fault late;
  late.latency = 5s;
  official.fault("/", late);
  mirror.fault("/", late);
  auto [ctx, cancel] = root.withCancel();
  // Cancelled while the request waits for its answer.
  std::thread t([this, cancel = cancel] {
    // EXPECT, since a failed ASSERT would return from the lambda and skip cancel().
    EXPECT_TRUE(official.awaitHits("/x", 1));
    cancel();
  });
  auto r = GetBytes(ctx, "https://libraries.minecraft.net/x");
  // Joined before any ASSERT can leave the test: destroying a thread that is still joinable ends
  // the process.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
}

TEST_F(SourcesFakeTest, ProbeChoosesBmclapiWhenBothFail) {
  official.fault("/", fake::Fault{.status = 500});
  mirror.fault("/", fake::Fault{.status = 500});
  // The fixture sets "official", under which the probe's result would not affect the order checked
  // below.
  state.sources().set("auto");
  EXPECT_EQ(ProbeSources(root), "bmclapi");
  EXPECT_EQ(state.sources().probed(), "bmclapi");
  EXPECT_EQ(Candidates(state, kOfficial)[0], kMirror);
  EXPECT_EQ(official.hits("/mc/game/version_manifest_v2.json"), 1);
  EXPECT_EQ(mirror.hits("/mc/game/version_manifest_v2.json"), 1);
  // Once per process: a second call does not probe again.
  ProbeSources(root);
  EXPECT_EQ(official.hits("/mc/game/version_manifest_v2.json"), 1);
}

TEST_F(SourcesFakeTest, ProbePrefersTheFasterSource) {
  official.put("/mc/game/version_manifest_v2.json", "{}");
  mirror.put("/mc/game/version_manifest_v2.json", "{}");
  // Both sources answer properly, so only the 300 ms delay can decide the choice.
  mirror.fault("/", fake::Fault{.latency = 300ms});
  state.sources().set("auto");
  EXPECT_EQ(ProbeSources(root), "official");
}

}  // namespace
}  // namespace qv::dl
