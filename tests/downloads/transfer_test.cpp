// The transfer engine against fake upstreams on 127.0.0.1: splitting, hedging,
// the watchdog, verification and placement, and Batch.

#include "downloads/transfer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "downloads/link_gauge.hpp"
#include "downloads/network.hpp"
#include "downloads/open_ranges.hpp"
#include "downloads/pieces.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/host_facts.hpp"
#include "platform/url_rewrite.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv::dl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int64_t kMiB = 1 << 20;

class TransferTest : public qv::testing::SandboxedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(up.start());
    state.sources().set("official");
    sandbox.mkdir("dl");
  }
  void TearDown() override {
    http::setEndpointRewrite({});
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "temporary files left behind";
  }

  // Puts generated content at the path and returns a File for it.
  File serve(const std::string& path, int64_t size, uint64_t seed = 7) {
    std::string body = fake::generatedContent(size, seed);
    up.put(path, body);
    return File{up.url(path), sandbox.file("dl" + path), crypto::sha1Hex(body), size, {}};
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(sandbox.path())) {
      if (e.path().string().find(".part") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }

  // Points the library host and the BMCLAPI mirror at two fakes.
  void twoSources(fake::Upstream& mirror) {
    auto rw = http::UrlRewrite::parse(nlohmann::json{
        {"https://libraries.minecraft.net/", up.url("/")},
        {"https://bmclapi2.bangbang93.com/", mirror.url("/")},
    }
                                          .dump());
    http::setEndpointRewrite(*rw);
  }

  // `count` library files of 100,000 bytes served alike by both sources, under
  // `dir` (e.g. "/q/"); `seed` picks their contents.
  std::vector<File> filesOnBothSources(fake::Upstream& mirror, const std::string& dir, int count,
                                       int seed, int64_t size = 100000) {
    std::vector<File> files;
    for (int i = 0; i < count; ++i) {
      std::string body = fake::generatedContent(size, seed + i);
      std::string rel = dir + std::to_string(i) + ".jar";
      up.put(rel, body);
      mirror.put("/maven" + rel, body);
      files.push_back(File{"https://libraries.minecraft.net" + rel,
                           sandbox.file("dl" + rel),
                           crypto::sha1Hex(body),
                           size,
                           {}});
    }
    return files;
  }

  fake::Upstream up;
  // What this test's transfers learn, handed down with `root`.
  Network state;
  Context root = Context::background().with(state);

  // A network on a clock the test moves: its watchdogs and alarms run only
  // when `advance` says so.
  std::atomic<int64_t> now{1'000'000'000'000};
  Network timed{[this] { return now.load(); }, WatchdogTicker::Thread::None};
  void advance(std::chrono::nanoseconds d) {
    now += d.count();
    timed.alarms().tick();
    timed.watchdogs().tick();
  }
  // Runs `fetchIt` on a thread of its own; the test waits on its end.
  static std::future<Status> started(std::function<Status()> fetchIt) {
    return std::async(std::launch::async, std::move(fetchIt));
  }
  // The end of a fetch the test has let finish; a fetch that hangs fails here.
  static bool ends(std::future<Status>& f) { return f.wait_for(20s) == std::future_status::ready; }
};

TEST(RangePartsTest, SplitRules) {
  using Parts = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(rangeParts(10), (Parts{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}));
  auto parts = rangeParts(3145729);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts.front(), (std::pair<int64_t, int64_t>{0, 524288}));
  EXPECT_EQ(parts.back().second, 3145728);
  EXPECT_EQ(tempPath("/d/f.jar", "https://libraries.minecraft.net/x"),
            "/d/f.jar.part-" + crypto::sha1Hex("libraries.minecraft.net").substr(0, 6));
}

TEST(RangePartsTest, LargeFilesAreCutIntoMoreRangesInOrder) {
  EXPECT_EQ(rangePieces(3145729), rangeParts(3145729));
  EXPECT_EQ(rangePieces(24 * kMiB), rangeParts(24 * kMiB));  // six ranges of 4 MiB
  EXPECT_EQ(rangePieces(10, 3), (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {4, 7}, {8, 9}}));
  auto big = rangePieces(24 * kMiB + 1);
  ASSERT_EQ(big.size(), 7u);
  EXPECT_EQ(big.front().first, 0);
  EXPECT_EQ(big.back().second, 24 * kMiB);
  for (size_t i = 1; i < big.size(); ++i) EXPECT_EQ(big[i].first, big[i - 1].second + 1);
}

TEST(RangePartsTest, StaggeredStartsOnlyWhenConnectionsTakeSeveralRanges) {
  auto pieces = rangePieces(48 * kMiB + 5);  // thirteen ranges of about 3.7 MiB
  EXPECT_EQ(staggered(rangePieces(24 * kMiB), 6), rangePieces(24 * kMiB));
  EXPECT_EQ(staggered(pieces, 7), pieces);  // fewer than two ranges each
  EXPECT_EQ(staggered(pieces, 1), pieces);
  auto s = staggered(pieces, 6);
  const int64_t p = pieces[0].second + 1;
  ASSERT_EQ(s.size(), 16u);  // five short ranges (2.5 ranges' bytes), then the usual ones
  for (int k = 1; k < 6; ++k) EXPECT_EQ(s[k - 1].second - s[k - 1].first + 1, p * k / 6) << k;
  EXPECT_EQ(s.front().first, 0);
  EXPECT_EQ(s.back().second, 48 * kMiB + 4);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].first, s[i - 1].second + 1);
  for (size_t i = 5; i + 1 < s.size(); ++i) EXPECT_EQ(s[i].second - s[i].first + 1, p);
}

// Six connections draining a board in random steps: idle ones take back
// halves, yet every byte is claimed and written exactly once and the written
// prefix reaches the end.
TEST(PieceBoardTest, StolenHalvesNeverRepeatOrLoseAByte) {
  const int64_t size = 60000;
  PieceBoard board(rangeParts(size), 1000);
  std::vector<int> times(size, 0);
  std::mt19937 rng(5);
  struct Conn {
    std::optional<PieceBoard::Range> range;
    bool left = false;
  };
  std::vector<Conn> conns(6);
  for (size_t i = 0; i < conns.size(); ++i) board.join();
  int takes = 0, left = 0;
  while (left < 6) {
    Conn& c = conns[rng() % conns.size()];
    if (c.left) continue;
    if (!c.range) {
      c.range = board.take();
      if (!c.range) {
        c.left = true;
        ++left;
        board.leave();
        continue;
      }
      ++takes;
    }
    auto [at, n] = board.claim(c.range->piece, 1 + rng() % 3000);
    for (int64_t b = at; b < at + n; ++b) ++times[static_cast<size_t>(b)];
    board.wrote(c.range->piece, n);
    if (n == 0) {
      EXPECT_TRUE(board.complete(c.range->piece));
      c.range.reset();
    }
  }
  EXPECT_GT(takes, 6) << "no idle connection took a back half";
  EXPECT_EQ(std::count(times.begin(), times.end(), 1), size);
  EXPECT_EQ(board.waitPrefix(size), (std::pair<int64_t, bool>{size, false}));
}

// A large file is split only as far as each range holds more than the link
// carries while one request waits for its answer.
TEST(LinkGaugeTest, SplitsByTheLinkDelayProduct) {
  std::atomic<int64_t> bytes{0};
  LinkGauge gauge(bytes);
  EXPECT_EQ(gauge.partsFor(3 * kMiB, 6), 1);      // fetched whole, as always
  EXPECT_EQ(gauge.partsFor(3 * kMiB + 1, 6), 6);  // nothing learnt yet: six ranges
  for (int i = 0; i < LinkGauge::kMinAnswers; ++i) gauge.answered(150ms);
  EXPECT_EQ(gauge.partsFor(100 * kMiB, 6), 6);  // no bytes yet: no product to judge by
  bytes = int64_t{1} << 50;                     // a link far faster than any file needs
  EXPECT_EQ(gauge.partsFor(100 * kMiB, 6), 1);
  EXPECT_EQ(gauge.partsFor(3 * kMiB, 6), 1);
}

// Many transfers crawling at once put a source behind before any race ends;
// a few do not, only one source of a pair is behind at a time, and one real
// win clears the record.
TEST(RaceBookTest, QuorumOfCrawlingTransfersPutsASourceBehind) {
  RaceBook book;
  const std::string url = "https://libraries.minecraft.net/a.jar";
  const std::string mirror = "https://bmclapi2.bangbang93.com/maven/a.jar";
  for (int i = 1; i < kCrawlQuorum; ++i) book.crawling(url, mirror);
  EXPECT_FALSE(book.behind(url));
  book.crawling("https://libraries.minecraft.net/b.jar", mirror);  // same host
  EXPECT_TRUE(book.behind(url));
  // With the official host behind, the mirror crawling too is the machine or
  // the link, not the mirror: it stays ahead.
  for (int i = 0; i < 2 * kCrawlQuorum; ++i) book.crawling(mirror, url);
  for (int i = 0; i < kRaceLossesToReorder; ++i) book.lostBySpeed(mirror, url);
  EXPECT_FALSE(book.behind(mirror));
  book.won(url);
  EXPECT_FALSE(book.behind(url));
}

TEST(BatchWorkersTest, ZeroMeansSixteen) {
  EXPECT_EQ(batchWorkers(0, 100), 16);
  EXPECT_EQ(batchWorkers(-3, 100), 16);
  EXPECT_EQ(batchWorkers(200, 5), 5);
  EXPECT_EQ(batchWorkers(64, 1000), 64);
}

TEST_F(TransferTest, ExactlyThreeMiBIsWholeOneByteMoreIsRanged) {
  File whole = serve("/whole.bin", 3 * kMiB, 1);
  File ranged = serve("/ranged.bin", 3 * kMiB + 1, 2);
  ASSERT_TRUE(Batch(root, "t", {whole, ranged}, 4));
  EXPECT_EQ(up.hits("/whole.bin"), 1);
  EXPECT_EQ(up.hits("/ranged.bin"), 6);
  EXPECT_TRUE(whole.Present(Verify::On));
  EXPECT_TRUE(ranged.Present(Verify::On));
}

TEST_F(TransferTest, IgnoredRangeFallsBackToOneWholeTransfer) {
  File f = serve("/norange.bin", 4 * kMiB);
  up.fault("/norange.bin", fake::Fault{.ignoreRange = true});
  int64_t net = 0;
  ASSERT_TRUE(fetchRanged(root, f, f.URL, [&](int64_t n) { net += n; }));
  EXPECT_TRUE(f.Present(Verify::On));
  EXPECT_EQ(net, f.Size);  // the parts' bytes were taken back
}

TEST_F(TransferTest, WrongSha1IsNeverPlaced) {
  File f = serve("/bad.bin", 5000);
  f.SHA1 = std::string(40, '0');
  sandbox.write("dl/bad.bin", "old");
  auto st = Batch(root, "t", {f}, 4);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "下载失败 bad.bin：校验失败");
  EXPECT_EQ(sandbox.read("dl/bad.bin"), "old");
  EXPECT_EQ(up.hits("/bad.bin"), 3);  // three passes

  File big = serve("/badbig.bin", 4 * kMiB);
  up.fault("/badbig.bin", fake::Fault{.wrongContent = true});
  auto st2 = fetchRanged(root, big, big.URL, [](int64_t) {});
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().text(), "校验失败");
  EXPECT_FALSE(std::filesystem::exists(big.Path));
}

// An idle worker of the batch joins a ranged file under way and takes the
// back half of one of its ranges. Every byte still arrives once (the net
// progress is the file's size), and bytes the worker brought are checked with
// the rest: when they are bad, the file is not placed and nothing is left.
TEST_F(TransferTest, WorkerJoiningAnotherFilesRangesNeitherRepeatsNorSkipsTheCheck) {
  struct Case {
    const char* name;
    bool joinerGetsBadBytes;
  };
  for (const Case& c : {Case{"good bytes", false}, Case{"bad bytes", true}}) {
    SCOPED_TRACE(c.name);
    up.clearFaults();
    up.resetHits();
    // Six ranges of 4 MiB, each answer paced so a range takes half a second.
    File f = serve("/join.bin", 24 * kMiB, 31);
    sandbox.write("dl/join.bin", "old");
    up.fault("/join.bin", fake::Fault{.throttle = 8 * kMiB});
    OpenRanges open;
    std::atomic<int64_t> net{0};
    std::optional<Status> result;
    std::thread owner([&] {
      result = fetchRanged(
          root, f, f.URL, [&](int64_t n) { net += n; }, SlowRule::Off, kRangedParts, {},
          kRangedParts, &open);
    });
    // Once the transfer's own six requests are out, later ones are the joiner's.
    auto deadline = Clock::now() + 10s;
    EXPECT_TRUE(up.awaitHits("/join.bin", kRangedParts));
    if (c.joinerGetsBadBytes) {
      up.fault("/join.bin", fake::Fault{.throttle = 8 * kMiB, .wrongContent = true});
    }
    bool helped = false;
    while (!helped && Clock::now() < deadline && up.hits("/join.bin") == kRangedParts) {
      helped = open.help();
    }
    owner.join();
    EXPECT_TRUE(helped) << "the idle worker found no range to take";
    EXPECT_GT(up.hits("/join.bin"), kRangedParts);
    ASSERT_TRUE(result.has_value());
    if (c.joinerGetsBadBytes) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().text(), "校验失败");
      EXPECT_EQ(sandbox.read("dl/join.bin"), "old");
      EXPECT_EQ(net.load(), 0);
    } else {
      EXPECT_TRUE(*result);
      EXPECT_TRUE(f.Present(Verify::On));
      EXPECT_EQ(net.load(), f.Size);
    }
  }
}

TEST_F(TransferTest, DuplicateDestinationsFollowTheHostsPathRule) {
  File a = serve("/dup.bin", 1000, 1);
  File same = a;
  File upper = serve("/DUP.bin", 2000, 2);
  // The Windows rule, checked on any host: one file whatever the case.
  EXPECT_EQ(missing({a, same, upper}, platform::windowsFacts()).size(), 1u);
  // Linux paths are case-sensitive: both files are real and both arrive; the
  // exact repeat is still fetched once.
  EXPECT_EQ(missing({a, same, upper}, platform::linuxFacts()).size(), 2u);
  // A batch follows this system's rule: where both spellings name one file,
  // the first entry is fetched and the other is that same file.
  const bool oneFile = platform::host().caseInsensitivePaths;
  ASSERT_TRUE(Batch(root, "t", {a, same, upper}, 4));
  EXPECT_EQ(up.hits("/dup.bin"), 1);
  EXPECT_EQ(up.hits("/DUP.bin"), oneFile ? 0 : 1);
  EXPECT_TRUE(a.Present(Verify::On));
  EXPECT_EQ(upper.Present(Verify::On), !oneFile);
}

TEST_F(TransferTest, MissingLooksIntoEachFolderOnlyWhenItExists) {
  sandbox.write("dl/have/ok.bin", "1234");
  sandbox.write("dl/have/short.bin", "12");
  sandbox.write("dl/plain", "not a folder");
  auto at = [&](const std::string& rel, int64_t size) {
    return File{"http://127.0.0.1:1/x", sandbox.file(rel), "", size, {}};
  };
  std::vector<File> files = {
      at("dl/have/ok.bin", 4),    at("dl/have/short.bin", 4), at("dl/have/none.bin", 4),
      at("dl/new/deep/a.bin", 4), at("dl/new/deep/b.bin", 4), at("dl/plain/c.bin", 4),
      at("dl/have/ok.bin", 4),  // a repeat of a present file
  };
  std::vector<std::string> got;
  for (const File& f : missing(files, platform::linuxFacts())) got.push_back(f.Path);
  EXPECT_EQ(got, (std::vector<std::string>{files[1].Path, files[2].Path, files[3].Path,
                                           files[4].Path, files[5].Path}));
}

// Files with a root are present only as regular files that resolve inside
// it; a link that stays inside counts as what it points at, one that leads
// out (or a folder link that does) as missing, so the download replaces it.
TEST_F(TransferTest, MissingJudgesFilesWithARootInsideIt) {
  namespace stdfs = std::filesystem;
  sandbox.write("outside/ok.bin", "1234");
  sandbox.write("dl/top.bin", "1234");
  sandbox.write("dl/have/ok.bin", "1234");
  sandbox.write("dl/have/short.bin", "12");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink("ok.bin", sandbox.file("dl/have/near.bin")));
  ASSERT_TRUE(
      qv::testing::makeSymlink(sandbox.file("outside/ok.bin"), sandbox.file("dl/have/out.bin")));
  ASSERT_TRUE(qv::testing::makeSymlink(sandbox.file("outside"), sandbox.file("dl/linked")));
  struct Case {
    const char* rel;
    bool present;
  } cases[] = {
      {"dl/top.bin", true},         {"dl/have/ok.bin", true},    {"dl/have/near.bin", true},
      {"dl/have/short.bin", false}, {"dl/have/none.bin", false}, {"dl/have/out.bin", false},
      {"dl/linked/ok.bin", false},  {"dl/have/fifo.bin", false},
  };
  QV_MAKE_FIFO_OR_SKIP(sandbox.file("dl/have/fifo.bin"));
  std::vector<File> files;
  for (const auto& c : cases)
    files.push_back(
        File{"http://127.0.0.1:1/x", sandbox.file(c.rel), "", 4, {}, sandbox.file("dl")});
  std::set<std::string> absent;
  for (const File& f : missing(files, platform::linuxFacts())) absent.insert(f.Path);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(absent.count(files[i].Path) == 0, cases[i].present) << cases[i].rel;
    EXPECT_EQ(files[i].Present(Verify::Off), cases[i].present) << cases[i].rel;
  }
  std::filesystem::remove(sandbox.file("dl/have/fifo.bin"));
}

// Large files go out while the share of bytes handed out lags behind the
// share of files, small ones otherwise, so both kinds run from start to end.
TEST(HandOutTest, KeepsByteShareLevelWithFileShare) {
  std::vector<File> files(10);
  const int64_t sizes[] = {100, 50, 10, 1, 1, 1, 1, 1, 1, 1};
  std::vector<const File*> list;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].Size = sizes[i];
    files[i].Path = std::to_string(i);
    list.push_back(&files[i]);
  }
  HandOut handOut(list);
  std::vector<std::string> order;
  while (const File* f = handOut.take()) order.push_back(f->Path);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "9", "8", "7", "6", "5", "4", "1", "3", "2"}));
}

// Threads bounds the connections at once, the parts of ranged files included,
// and every file still arrives whole and checked. Before the link is
// measured a large file is split only when fewer files wait than there are
// slots: with every slot busy anyway, more ranges would only cost answer waits.
TEST_F(TransferTest, ThreadsBoundsTransfersRangedPartsIncluded) {
  struct Case {
    int small;
    int bigHits;
  };
  for (Case c : {Case{2, 6} /* six parts over at most four connections */, Case{12, 1}}) {
    SCOPED_TRACE(c.small);
    std::string dir = "/b" + std::to_string(c.small) + "/";
    std::vector<File> files;
    for (int i = 0; i < 2; ++i)
      files.push_back(serve(dir + "big" + std::to_string(i), 4 * kMiB, 50 + i));
    for (int i = 0; i < c.small; ++i)
      files.push_back(serve(dir + "s" + std::to_string(i), 5000, i));
    up.fault(dir, fake::Fault{.latency = 100ms});
    ASSERT_TRUE(Batch(root, "t", files, 4));
    EXPECT_EQ(up.hits(dir + "big0"), c.bigHits);
    for (const auto& f : files) EXPECT_TRUE(f.Present(Verify::On)) << f.Path;
  }
  EXPECT_LE(up.maxInFlight(), 4);
}

TEST_F(TransferTest, WorkerCountZeroRunsSixteenAtOnce) {
  std::vector<File> files;
  for (int i = 0; i < 40; ++i) files.push_back(serve("/w/" + std::to_string(i), 100, i));
  up.fault("/w/", fake::Fault{.latency = 200ms});
  ASSERT_TRUE(Batch(root, "t", files, 0));
  EXPECT_EQ(up.maxInFlight(), 16);
}

TEST_F(TransferTest, PresentFilesNeedNoReport) {
  File f = serve("/here.bin", 3);
  sandbox.write("dl/here.bin", "xyz");  // right size, wrong content: present for Batch
  int reports = 0;
  ASSERT_TRUE(Batch(root, "t", {f}, 4, [&](const Progress&) { ++reports; }));
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(up.hits("/here.bin"), 0);
  EXPECT_FALSE(f.Present(Verify::On));
}

TEST_F(TransferTest, FinalReportCountsFilesAndBytes) {
  std::vector<File> files;
  int64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    files.push_back(serve("/r/" + std::to_string(i), 1000 * (i + 1), i));
    total += 1000 * (i + 1);
  }
  std::vector<Progress> seen;
  ASSERT_TRUE(Batch(root, "下载文件", files, 2, [&](const Progress& p) { seen.push_back(p); }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Stage, "下载文件");
  EXPECT_EQ(seen.back().Done, 5);
  EXPECT_EQ(seen.back().Total, 5);
  EXPECT_EQ(seen.back().Bytes, total);
  EXPECT_EQ(seen.back().Speed, 0);
}

TEST_F(TransferTest, FailedAttemptBytesAreTakenBack) {
  File f = serve("/trunc.bin", 200000);
  up.fault("/trunc.bin", fake::Fault{.truncateAt = 50000, .times = 1});
  std::mutex mu;
  int64_t net = 0, peak = 0, takenBack = 0;
  ASSERT_TRUE(fetch(root, f, [&](int64_t n) {
    std::lock_guard lock(mu);
    net += n;
    peak = std::max(peak, net);
    if (n < 0) takenBack -= n;
  }));
  EXPECT_EQ(net, 200000);
  EXPECT_EQ(takenBack, 50000);          // the cut attempt's bytes, given back
  EXPECT_EQ(peak, 200000);              // so the total never counted them twice
  EXPECT_EQ(up.hits("/trunc.bin"), 2);  // pass 1 cut short, pass 2 whole
  EXPECT_TRUE(f.Present(Verify::On));
}

// Three passes with pauses of 0.4 s and 0.8 s between them, none after the
// last; a cancel during a pause ends the file at once.
// The pauses between passes, on the network's clock: 400 ms after the
// first pass, 800 ms after the second and none after the third; a
// cancellation ends a pause at once.
TEST_F(TransferTest, PausesBetweenPassesOnlyAndCancellable) {
  File f = serve("/e/x.bin", 1000);
  up.fault("/e/", fake::Fault{.status = 500});
  timed.sources().set("official");
  const Context on = Context::background().with(timed);
  auto failing = started([&] { return fetch(on, f, [](int64_t) {}); });
  timed.alarms().awaitSet(1);
  EXPECT_EQ(up.hits("/e/x.bin"), 1);
  advance(400ms - 1ns);
  EXPECT_EQ(timed.alarms().pending(), 1u) << "the first pause ended early";
  advance(1ns);
  timed.alarms().awaitSet(2);
  EXPECT_EQ(up.hits("/e/x.bin"), 2);
  advance(800ms - 1ns);
  EXPECT_EQ(timed.alarms().pending(), 1u) << "the second pause ended early";
  advance(1ns);
  // The third pass fails and no pause follows: the fetch ends on its own.
  ASSERT_TRUE(ends(failing));
  Status st = failing.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "下载失败 x.bin：HTTP 500");
  EXPECT_EQ(up.hits("/e/x.bin"), 3);
  EXPECT_EQ(timed.alarms().pending(), 0u);

  auto [ctx, cancel] = on.withCancel();
  auto cancelled = started([&, ctx = ctx] { return fetch(ctx, f, [](int64_t) {}); });
  timed.alarms().awaitSet(3);
  advance(400ms);
  timed.alarms().awaitSet(4);  // inside the second pause
  cancel();
  ASSERT_TRUE(ends(cancelled)) << "the pause outlived the cancellation";
  Status c = cancelled.get();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().isCancelled());
  EXPECT_EQ(up.hits("/e/x.bin"), 5);
}

TEST_F(TransferTest, FileThatCannotBeWrittenStopsAtOnce) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::string body = fake::generatedContent(4000, 5);
  up.put("/w/x.jar", body);
  mirror.put("/maven/w/x.jar", body);
  File f{"https://libraries.minecraft.net/w/x.jar",
         sandbox.file("dl/x.jar"),
         crypto::sha1Hex(body),
         4000,
         {up.url("/w/x.jar")}};
  // A folder where each source's temporary file would go.
  std::vector<std::string> blocked;
  for (const auto& u : Candidates(state, f.URL)) blocked.push_back(tempPath(f.Path, u));
  blocked.push_back(tempPath(f.Path, up.url("/")));
  for (const auto& b : blocked) std::filesystem::create_directories(b);
  // The network's clock stands still: a pause before another pass would
  // never end.
  timed.sources().set("official");
  auto stopped =
      started([&] { return fetch(Context::background().with(timed), f, [](int64_t) {}); });
  ASSERT_TRUE(ends(stopped)) << "paused for another pass";
  Status st = stopped.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::LocalFile)) << st.error().text();
  EXPECT_LE(up.hits("/w/x.jar") + mirror.hits("/maven/w/x.jar"), 2);  // the race only
  for (const auto& b : blocked) std::filesystem::remove(b);
}

TEST_F(TransferTest, FailureOnFirstSourceStartsSecondAtOnce) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::string body = fake::generatedContent(4000, 3);
  mirror.put("/maven/h/x.jar", body);
  up.fault("/h/", fake::Fault{.status = 500});
  File f{"https://libraries.minecraft.net/h/x.jar",
         sandbox.file("dl/x.jar"),
         crypto::sha1Hex(body),
         4000,
         {}};
  // The network's clock stands still, so the hedge delay never passes: only
  // the failure can start the second source.
  timed.sources().set("official");
  auto raced = started([&] { return fetch(Context::background().with(timed), f, [](int64_t) {}); });
  ASSERT_TRUE(ends(raced)) << "the second source waited for the hedge";
  Status st = raced.get();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(up.hits("/h/x.jar"), 1);
  EXPECT_EQ(mirror.hits("/maven/h/x.jar"), 1);
}

// The second source of a first that sends slowly starts when 2 s have
// passed on the network's clock, not a moment before.
TEST_F(TransferTest, SlowFirstSourceIsHedgedAfterTwoSeconds) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::string body = fake::generatedContent(600000, 4);
  up.put("/s/x.jar", body);
  up.fault("/s/", fake::Fault{.throttle = 20000});
  mirror.put("/maven/s/x.jar", body);
  File f{"https://libraries.minecraft.net/s/x.jar",
         sandbox.file("dl/s.jar"),
         crypto::sha1Hex(body),
         600000,
         {}};
  timed.sources().set("official");
  auto race = started([&] { return fetch(Context::background().with(timed), f, [](int64_t) {}); });
  timed.alarms().awaitSet(1);
  ASSERT_TRUE(up.awaitHits("/s/x.jar", 1));
  advance(2s - 1ns);
  EXPECT_EQ(timed.alarms().pending(), 1u) << "hedged before 2 s";
  EXPECT_EQ(mirror.hits("/maven/s/x.jar"), 0);
  advance(1ns);
  EXPECT_EQ(timed.alarms().pending(), 0u) << "not hedged at 2 s";
  ASSERT_TRUE(ends(race));
  Status st = race.get();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(mirror.hits("/maven/s/x.jar"), 1);
  EXPECT_TRUE(f.Present(Verify::On));
}

// After two races lost by crawling, the crawling source is raced second, so
// the remaining files do not each wait for the 2 s hedge.
TEST_F(TransferTest, CrawlingFirstSourceIsRacedSecondAfterTwoLosses) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::vector<File> files = filesOnBothSources(mirror, "/q/", 5, 60);
  up.fault("/q/", fake::Fault{.throttle = 20000});
  timed.sources().set("official");
  auto batch = started([&] { return Batch(Context::background().with(timed), "t", files, 1); });
  // Two hedges on the network's clock; the clock then stands still, and the
  // batch ends all the same.
  for (int race = 1; race <= 2; ++race) {
    timed.alarms().awaitSet(race);
    ASSERT_TRUE(up.awaitHits("/q/" + std::to_string(race - 1) + ".jar", 1));
    advance(2s);
  }
  ASSERT_TRUE(ends(batch)) << "a third file waited for its hedge";
  ASSERT_TRUE(batch.get());
  EXPECT_EQ(up.totalHits(), 2);
  EXPECT_EQ(mirror.totalHits(), 5);
  EXPECT_TRUE(timed.races().behind(files[0].URL));
}

// Files of a few KiB crawling on the first source are judged while they run,
// as soon as a source that sends fast would have sent their rest: the source
// is put behind and the mirror started before any of them could end.
TEST_F(TransferTest, SmallFilesCrawlingPutTheFirstSourceBehindWhileTheyRun) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  // 500 bytes at once and 500 more every 50 ms: 750 ms for each file, well
  // past its look (at most a quarter of a second after its first byte) even
  // on a loaded machine, so files are still running when the source is
  // judged.
  std::vector<File> files = filesOnBothSources(mirror, "/small/", 2 * kCrawlQuorum, 90, 8000);
  up.fault("/small/", fake::Fault{.throttle = 10000});
  ASSERT_TRUE(Batch(root, "t", files, static_cast<int>(files.size())));
  EXPECT_TRUE(state.races().behind(files[0].URL));
  EXPECT_GE(mirror.totalHits(), 1);  // all files started together: one was still running
  for (const auto& f : files) EXPECT_TRUE(f.Present(Verify::On)) << f.Path;
}

// A source slow to answer but quick to send is not crawling: the wait for
// the first byte is not judged, so many such transfers at once neither put
// it behind nor start the other source before the 2 s hedge.
TEST_F(TransferTest, SourceSlowToAnswerIsNotJudgedCrawling) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::vector<File> files = filesOnBothSources(mirror, "/late/", 2 * kCrawlQuorum, 80);
  up.fault("/late/", fake::Fault{.latency = 800ms});
  ASSERT_TRUE(Batch(root, "t", files, static_cast<int>(files.size())));
  EXPECT_FALSE(state.races().behind(files[0].URL));
  EXPECT_EQ(mirror.totalHits(), 0);
  for (const auto& f : files) EXPECT_TRUE(f.Present(Verify::On)) << f.Path;
}

// A large file on a crawling first source is given up by the slow rule after
// about 6 s and fetched from the next source, not trickled in for minutes.
TEST_F(TransferTest, CrawlingSourceOfARangedFileIsLeftForTheNext) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::string body = fake::generatedContent(4 * kMiB, 70);
  up.put("/r/big.jar", body);
  mirror.put("/maven/r/big.jar", body);
  up.fault("/r/", fake::Fault{.throttle = 20000});
  File f{"https://libraries.minecraft.net/r/big.jar",
         sandbox.file("dl/big.jar"),
         crypto::sha1Hex(body),
         4 * kMiB,
         {}};
  int64_t net = 0;
  std::mutex mu;
  timed.sources().set("official");
  auto ranged = started([&] {
    return fetch(Context::background().with(timed), f, [&](int64_t n) {
      std::lock_guard lock(mu);
      net += n;
    });
  });
  ASSERT_TRUE(up.awaitHits("/r/big.jar", kRangedParts));
  EXPECT_EQ(mirror.hits("/maven/r/big.jar"), 0);
  // Just past the slow rule's 6 s on the network's clock, and no further.
  advance(kSlowAfter + 1ns);
  ASSERT_TRUE(ends(ranged));
  Status st = ranged.get();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(net, 4 * kMiB);
  EXPECT_EQ(mirror.hits("/maven/r/big.jar"), 6);
  EXPECT_TRUE(f.Present(Verify::On));
}

// A large file on a source put behind while it runs (by the batch's other
// transfers) is left for the next source at once, not after the slow rule's
// 6 s: whether it came in ranges or whole, as before the link is measured.
TEST_F(TransferTest, LargeFileOnASourcePutBehindIsLeftAtOnce) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::string body = fake::generatedContent(4 * kMiB, 71);
  up.fault("/g/", fake::Fault{.throttle = 20000});
  for (int parts : {1, kRangedParts}) {
    SCOPED_TRACE(parts);
    state.races().clear();
    std::string rel = "/g/" + std::to_string(parts) + ".jar";
    up.put(rel, body);
    mirror.put("/maven" + rel, body);
    File f{"https://libraries.minecraft.net" + rel,
           sandbox.file("dl" + rel),
           crypto::sha1Hex(body),
           4 * kMiB,
           {}};
    state.races().sentFast(f.URL);  // known, so a whole file starts on it alone
    std::string mirrorUrl = "https://bmclapi2.bangbang93.com/maven" + rel;
    // Put behind once the transfer is under way.
    std::thread others([&] {
      EXPECT_TRUE(up.awaitHits(rel, 1));
      for (int i = 0; i < kRaceLossesToReorder; ++i) state.races().lostBySpeed(f.URL, mirrorUrl);
    });
    auto t0 = Clock::now();
    auto st = fetch(
        root, f, [](int64_t) {}, FetchPlan{parts, parts});
    others.join();
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_LT(Clock::now() - t0, 2s);
    EXPECT_TRUE(f.Present(Verify::On));
  }
}

// A large file fetched whole while nothing is known of the first source
// starts on both sources. The first source's look settles it: crawling, it
// is reported and the second brings the file at once; fast, it keeps the
// file and the second is stopped. Either way one verified copy is placed,
// no temporary file is left and the progress nets to the file's size.
TEST_F(TransferTest, LargeFileOnAnUnknownFirstSourceStartsOnBoth) {
  fake::Upstream mirror;
  ASSERT_TRUE(mirror.start());
  twoSources(mirror);
  std::string body = fake::generatedContent(4 * kMiB, 72);
  struct Case {
    const char* dir;
    fake::Fault first, second;
    bool firstFast;
  };
  const Case cases[] = {
      {"/crawl/", fake::Fault{.throttle = 20000}, fake::Fault{}, false},
      // 4 MiB/s takes a second; the mirror has not answered by the look.
      {"/fast/", fake::Fault{.throttle = 4 * kMiB}, fake::Fault{.latency = 3000ms}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    state.races().clear();
    std::string rel = std::string(c.dir) + "big.jar";
    up.put(rel, body);
    mirror.put("/maven" + rel, body);
    up.fault(c.dir, c.first);
    mirror.fault("/maven" + std::string(c.dir), c.second);
    File f{"https://libraries.minecraft.net" + rel,
           sandbox.file("dl" + rel),
           crypto::sha1Hex(body),
           4 * kMiB,
           {}};
    std::atomic<int64_t> net{0};
    auto t0 = Clock::now();
    auto st = fetch(
        root, f, [&](int64_t n) { net += n; }, FetchPlan{1, 1});
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_LT(Clock::now() - t0, 2500ms);  // neither the slow rule nor the mirror's wait
    EXPECT_EQ(mirror.hits("/maven" + rel), 1);
    EXPECT_EQ(state.races().judged(f.URL), c.firstFast);
    EXPECT_EQ(net.load(), 4 * kMiB);
    EXPECT_TRUE(f.Present(Verify::On));
    for (const auto& e :
         std::filesystem::directory_iterator(sandbox.file("dl" + std::string(c.dir)))) {
      EXPECT_EQ(e.path().filename(), "big.jar");
    }
  }
}

// The three timed rules on a clock the test moves: the slow rule fires once
// more than 6 s have passed at a low average, the stall rule once more than
// 8 s passed without data; without the slow rule a trickle is not too slow.
TEST(WatchdogTest, RulesFollowTheClock) {
  std::atomic<int64_t> now{1'000'000'000'000};
  WatchdogTicker ticker([&] { return now.load(); }, WatchdogTicker::Thread::None);
  auto advance = [&](std::chrono::nanoseconds d) {
    now += d.count();
    ticker.tick();
  };
  int cancelledStall = 0, cancelledSlow = 0, cancelledSteady = 0;
  Watchdog stall(
      ticker, [&] { ++cancelledStall; }, SlowRule::Off);
  Watchdog slow(
      ticker, [&] { ++cancelledSlow; }, SlowRule::On);
  Watchdog steady(
      ticker, [&] { ++cancelledSteady; }, SlowRule::Off);
  slow.add(100 * 1024);           // 100 KiB in 6 s is below 24 KiB/s
  for (int i = 0; i < 10; ++i) {  // data events keep them alive until 0.9 s
    steady.add(10);
    stall.add(0);
    advance(100ms);
  }
  advance(5s);  // 6 s: not more than 6 s yet
  EXPECT_EQ(cancelledSlow, 0);
  advance(250ms);
  EXPECT_EQ(cancelledSlow, 1);
  EXPECT_EQ(slow.reason()->text(), "速度过慢");
  EXPECT_EQ(cancelledStall, 0);
  EXPECT_EQ(cancelledSteady, 0);
  EXPECT_FALSE(steady.reason());  // no slow rule: a trickle is not too slow
  advance(2650ms);                // 8.9 s: exactly 8 s since the last data
  EXPECT_EQ(cancelledStall, 0);
  advance(1ms);
  EXPECT_EQ(cancelledStall, 1);
  EXPECT_EQ(stall.reason()->text(), "长时间没有数据");
  advance(10s);
  EXPECT_EQ(cancelledSlow, 1);  // a watchdog fires once
}

// A source that stops sending is aborted once more than 8 s have passed on
// the network's clock since its last data, with the host in the message, and
// its bytes are taken back.
TEST_F(TransferTest, StalledSourceIsAbortedWithHostInMessage) {
  File f = serve("/stall.bin", 100000);
  up.fault("/stall.bin", fake::Fault{.stallAfter = 1000});
  std::mutex mu;
  std::condition_variable cv;
  int64_t net = 0;
  bool ended = false;
  Status st;
  std::thread transfer([&] {
    st = fetchFrom(
        Context::background().with(timed), f, f.URL,
        [&](int64_t n) {
          std::lock_guard lock(mu);
          net += n;
          cv.notify_all();
        },
        SlowRule::Off);
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return net >= 1000 || ended; });
  }
  now += std::chrono::nanoseconds(8s).count();
  timed.watchdogs().tick();
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(ended) << "aborted after exactly 8 s";
  }
  now += 1'000'000;
  timed.watchdogs().tick();
  transfer.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "127.0.0.1:" + std::to_string(up.port()) + " 长时间没有数据");
  EXPECT_EQ(net, 0);
  EXPECT_FALSE(std::filesystem::exists(f.Path));
}

// On the network's clock: past 6 s at a low average a transfer with the slow
// rule is aborted as too slow; one without it goes on until its caller ends it.
TEST_F(TransferTest, SlowRuleAbortsOnlyWhenSwitchedOn) {
  File f = serve("/crawl.bin", kMiB);
  up.fault("/crawl.bin", fake::Fault{.throttle = 16 * 1024});
  File g = f;
  g.Path = sandbox.file("dl/crawl2.bin");
  const Context on = Context::background().with(timed);
  auto [off, endOff] = on.withCancel();
  auto slowOn = started([&] {
    return fetchFrom(
        on, f, f.URL, [](int64_t) {}, SlowRule::On);
  });
  auto slowOff = started([&, off = off] {
    return fetchFrom(
        off, g, g.URL, [](int64_t) {}, SlowRule::Off);
  });
  ASSERT_TRUE(up.awaitHits("/crawl.bin", 2));
  advance(kSlowAfter + 1ns);
  ASSERT_TRUE(ends(slowOn));
  Status st = slowOn.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "127.0.0.1:" + std::to_string(up.port()) + " 速度过慢");
  advance(1s);
  endOff();
  ASSERT_TRUE(ends(slowOff));
  st = slowOff.get();
  ASSERT_FALSE(st);
  // Ended by its caller, not by a rule of its own.
  EXPECT_EQ(st.error().text().find("速度过慢"), std::string::npos) << st.error().text();
  EXPECT_EQ(st.error().text().find("长时间没有数据"), std::string::npos) << st.error().text();
}

// Links planted where a file of the game folder lands: a destination or a
// temporary file that is a link is replaced, never written through, and a
// folder on the way that leads out of the root fails the file, writing
// nothing outside. Small files come whole, large ones in ranges.
TEST_F(TransferTest, PlantedLinksAreNeverWrittenThrough) {
  namespace stdfs = std::filesystem;
  sandbox.write("outside/victim", "victim");
  sandbox.mkdir("outside/folder");
  const std::string victim = sandbox.file("outside/victim");
  struct Case {
    const char* name;
    int64_t size;
    const char* plant;  // "dest", "temp" or "folder"
  } cases[] = {
      {"dest", 5000, "dest"},
      {"dest-ranged", 4 * kMiB, "dest"},
      {"temp", 5000, "temp"},
      {"temp-ranged", 4 * kMiB, "temp"},
      {"folder", 5000, "folder"},
      {"folder-ranged", 4 * kMiB, "folder"},
      // A link to an outside copy of the very file is no file of the root.
      {"same", 5000, "same"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    std::string plant = c.plant;
    File f = serve("/" + name + ".jar", c.size, static_cast<uint64_t>(c.size % 97));
    f.rootDir = sandbox.file("dl");
    QV_REQUIRE_SYMLINKS();
    if (plant == "dest") {
      ASSERT_TRUE(qv::testing::makeSymlink(victim, f.Path));
    }
    if (plant == "same") {
      ASSERT_TRUE(qv::testing::makeSymlink(
          sandbox.write("outside/copy", fake::generatedContent(c.size, c.size % 97)), f.Path));
    }
    if (plant == "temp") {
      ASSERT_TRUE(qv::testing::makeSymlink(victim, tempPath(f.Path, f.URL)));
      ASSERT_TRUE(qv::testing::makeSymlink(victim, f.Path + ".part"));
    }
    if (plant == "folder") {
      ASSERT_TRUE(
          qv::testing::makeSymlink(sandbox.file("outside/folder"), sandbox.file("dl/" + name)));
      f.Path = sandbox.file("dl/" + name + "/lib/" + name + ".jar");
    }
    auto st = Batch(root, "t", {f}, 4);
    if (plant == "folder") {
      ASSERT_FALSE(st) << name;
      EXPECT_TRUE(st.error().is(ErrorKind::LocalFile)) << name << ": " << st.error().text();
      EXPECT_TRUE(stdfs::is_empty(sandbox.file("outside/folder"))) << name;
      stdfs::remove(sandbox.file("dl/" + name));
    } else {
      ASSERT_TRUE(st) << name << ": " << st.error().text();
      EXPECT_FALSE(qv::testing::isSymlink(f.Path)) << name;
      EXPECT_TRUE(f.Present(Verify::On)) << name;
      stdfs::remove(tempPath(f.Path, f.URL));
      stdfs::remove(f.Path + ".part");
    }
    EXPECT_EQ(sandbox.read("outside/victim"), "victim") << name;
  }
}

TEST_F(TransferTest, CancellationEndsTheBatch) {
  std::vector<File> files;
  for (int i = 0; i < 8; ++i) files.push_back(serve("/c/" + std::to_string(i), 300000, i));
  up.fault("/c/", fake::Fault{.throttle = 50000});
  auto [ctx, cancel] = root.withCancel();
  auto t0 = Clock::now();
  int reports = 0;
  // Cancelled once the batch is under way: at its first report.
  auto st = Batch(ctx, "t", files, 4, [&, cancel = cancel](const Progress&) {
    if (++reports == 1) cancel();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::Cancelled));
  EXPECT_LT(Clock::now() - t0, 1500ms);
  EXPECT_GE(reports, 1);
  for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f.Path));
}

}  // namespace
}  // namespace qv::dl
