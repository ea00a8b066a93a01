// The source policy: what a failure is, what it means for the sources left
// (next source, next pass, stop) and for the host's health, for files,
// documents and POSTs; and the order in which sources are chosen.

#include "downloads/source_policy.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "downloads/network.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer_internal.hpp"

namespace qv::dl {
namespace {

// Each row is classified while the context is live. The same context is cancelled at the end, to
// show that its state outranks the error's own kind.
TEST(SourcePolicyTest, FailureKindComesFromTheErrorsKindNotItsText) {
  auto [live, cancel] = Context::background().withCancel();
  struct Case {
    const char* name;
    Error err;
    Failure failure;
  };
  // Wrapping keeps the kind: a 404 under a text prefix is still NotFound, and a stall wrapped by
  // netErr is Transport where a slow source is Crawl. A plain message has no such kind, so one
  // that merely reads like a failed check falls to Transport, just as a refused connection does.
  const Case cases[] = {
      {"verify", errVerify(), Failure::BadData},
      {"stalled, as the player reads it", netErr("http://h/x", errStalled()), Failure::Transport},
      {"too slow", netErr("http://h/x", errSlow()), Failure::Crawl},
      {"server error", httpErr(500), Failure::BadStatus},
      {"document status", Error::httpStatus(503, "h 返回 HTTP 503"), Failure::BadStatus},
      {"missing on this source", Error::wrap("x：", httpErr(404)), Failure::NotFound},
      {"disk", localFileErr(Error::fromErrno(ENOSPC, "write /x")), Failure::LocalFile},
      {"refused", netErr("http://h/x", Error::msg("Connection refused")), Failure::Transport},
      {"a text that only looks like one", Error::msg("校验失败"), Failure::Transport},
      {"cancelled cause", Error::cancelled(), Failure::Ended},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(live, c.err), c.failure) << c.name;
  EXPECT_TRUE(netErr("http://h/x", errStalled()).is(ErrorKind::Stalled));
  // The same words as the stall's message, but in a plain error: matching on text would wrongly
  // pass here.
  EXPECT_FALSE(Error::msg("长时间没有数据").is(ErrorKind::Stalled));
  cancel();
  // This error gave BadData above. With the context cancelled it gives Ended, so a fetch that was
  // called off is not blamed on its source.
  EXPECT_EQ(classify(live, errVerify()), Failure::Ended);
}

TEST(SourcePolicyTest, VerdictTable) {
  // Positions: the first of two sources on the first pass; the last source
  // of a pass with passes left; the last source of the last pass.
  const Attempt first{1, 3, 0, 2}, lastOfPass{1, 3, 1, 2}, lastOfAll{3, 3, 1, 2};
  // The fields are pass (from 1), passes, source (from 0), sources. {1, 3, 0, 1} is thus the first
  // and also the last source of pass 1 of 3, so the next step is a pass, not a source.
  const Attempt onlySource{1, 3, 0, 1}, mirrorOfDocument{1, 2, 1, 2};
  struct Row {
    const char* name;
    Fetching what;
    Failure failure;
    Attempt at;
    Verdict want;
  };
  constexpr auto kNs = Next::NextSource, kNp = Next::NextPass, kSt = Next::Stop;
  // `want` lists next, countsAgainstHost, lostBySpeed. A file's 404 leaves the host's health
  // alone, while a document's 404 counts against it. A file's crawl is lost by speed only if
  // another source is there to lose to; the same crawl on an only source just leads to the next
  // pass. A full disk or an ended fetch stops at once, whatever sources are left. A POST has a
  // single pass, and only the unreachable host in its rows is held against the host.
  const Row rows[] = {
      {"file, server error, first", Fetching::File, Failure::BadStatus, first, {kNs, true, false}},
      {"file, server error, last of pass",
       Fetching::File,
       Failure::BadStatus,
       lastOfPass,
       {kNp, true, false}},
      {"file, server error, last of all",
       Fetching::File,
       Failure::BadStatus,
       lastOfAll,
       {kSt, true, false}},
      {"file, 404 on the mirror",
       Fetching::File,
       Failure::NotFound,
       lastOfPass,
       {kNp, false, false}},
      {"file, 404 on the first", Fetching::File, Failure::NotFound, first, {kNs, false, false}},
      {"file, crawl with another source", Fetching::File, Failure::Crawl, first, {kNs, true, true}},
      {"file, crawl on the only source",
       Fetching::File,
       Failure::Crawl,
       onlySource,
       {kNp, true, false}},
      {"file, bad data", Fetching::File, Failure::BadData, first, {kNs, true, false}},
      {"file, unreachable", Fetching::File, Failure::Transport, first, {kNs, true, false}},
      {"file, disk full", Fetching::File, Failure::LocalFile, first, {kSt, false, false}},
      {"file, ended", Fetching::File, Failure::Ended, first, {kSt, false, false}},
      {"document, 404 on the mirror",
       Fetching::Document,
       Failure::NotFound,
       mirrorOfDocument,
       {kNp, true, false}},
      {"document, crawl", Fetching::Document, Failure::Crawl, first, {kNs, true, false}},
      {"document, ended (a race won elsewhere)",
       Fetching::Document,
       Failure::Ended,
       first,
       {kSt, false, false}},
      {"document, last of all",
       Fetching::Document,
       Failure::Transport,
       Attempt{2, 2, 1, 2},
       {kSt, true, false}},
      {"post, unreachable",
       Fetching::Post,
       Failure::Transport,
       Attempt{1, 1, 0, 2},
       {kNs, true, false}},
      {"post, 404 on the mirror",
       Fetching::Post,
       Failure::NotFound,
       Attempt{1, 1, 1, 2},
       {kSt, false, false}},
      {"post, server error",
       Fetching::Post,
       Failure::BadStatus,
       Attempt{1, 1, 0, 2},
       {kNs, false, false}},
      {"post, answer broke off",
       Fetching::Post,
       Failure::BadData,
       Attempt{1, 1, 0, 2},
       {kNs, false, false}},
  };
  for (const Row& r : rows) {
    Verdict got = judge(r.what, r.failure, r.at);
    // EXPECT, not ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(got.next, r.want.next) << r.name;
    EXPECT_EQ(got.countsAgainstHost, r.want.countsAgainstHost) << r.name;
    EXPECT_EQ(got.lostBySpeed, r.want.lostBySpeed) << r.name;
  }
}

// The number is the pass just finished: the file pause doubles from 400 ms after pass 1 to 800 ms
// after pass 2, while a document goes on without waiting.
TEST(SourcePolicyTest, PausesOnlyBetweenFilePasses) {
  using std::chrono::milliseconds;
  EXPECT_EQ(pauseAfterPass(Fetching::File, 1), milliseconds(400));
  EXPECT_EQ(pauseAfterPass(Fetching::File, 2), milliseconds(800));
  EXPECT_EQ(pauseAfterPass(Fetching::Document, 1), milliseconds(0));
}

TEST(SourcePolicyTest, FilesPutACrawlingSourceSecondAndTryAlternatesLast) {
  const std::string official = "https://libraries.minecraft.net/a/b.jar";
  const std::string mirror = "https://bmclapi2.bangbang93.com/maven/a/b.jar";
  const std::vector<std::string> alt = {"https://example.org/b.jar"};
  Network net;
  // A fixed preference sets the starting order, so the swap further down can come only from the
  // recorded races.
  net.sources().set("official");
  EXPECT_EQ(chooseSources(net, Fetching::File, official, alt),
            (std::vector<std::string>{official, mirror, alt[0]}));
  // The loser is named first, then the source that beat it. The loop records just as many losses
  // as a reorder takes.
  for (int i = 0; i < kRaceLossesToReorder; ++i) net.races().lostBySpeed(official, mirror);
  // Only the official and mirror forms trade places; the alternate stays last however the races
  // went.
  EXPECT_EQ(chooseSources(net, Fetching::File, official, alt),
            (std::vector<std::string>{mirror, official, alt[0]}));
  // Races teach nothing about documents and POSTs, which have no alternates.
  EXPECT_EQ(chooseSources(net, Fetching::Document, official, alt),
            (std::vector<std::string>{official, mirror}));
  EXPECT_EQ(chooseSources(net, Fetching::Post, official),
            (std::vector<std::string>{official, mirror}));
  // Another network has learned nothing of it.
  Network fresh;
  // Both networks have the same preference, so only the races recorded in `net` can make their
  // orders differ.
  fresh.sources().set("official");
  EXPECT_EQ(chooseSources(fresh, Fetching::File, official)[0], official);
}

}  // namespace
}  // namespace qv::dl
