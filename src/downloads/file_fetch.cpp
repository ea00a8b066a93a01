// The source loop of one file (fetch).
#include <filesystem>
#include <optional>

#include "core/path.hpp"
#include "downloads/network.hpp"
#include "downloads/source_policy.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::dl {

namespace {

// The source loop of one file: up to three passes over its sources, the
// first two raced on the first pass; what a failure means comes from the
// source policy. `f` names its destination through the folder already made.
Status fetchPlaced(const Context& ctx, const File& f, const std::string& shownPath,
                   const ProgressFn& add, const FetchPlan& plan);

}  // namespace

Status fetch(const Context& ctx, const File& f, const ProgressFn& add, const FetchPlan& plan) {
  // Kept open while the file is fetched: the anchored destination names a
  // file of this very folder.
  std::optional<fs::RootedDir> folder;
  File anchored;
  if (!f.rootDir.empty()) {
    auto rel = belowRoot(f.rootDir, f.Path);
    if (!rel) return fail(localFileErr(Error::msg(f.Path + "：不在所属文件夹内，已拒绝")));
    auto root = fs::RootedDir::openOrCreate(f.rootDir);
    if (!root) return fail(localFileErr(root.error()));
    std::string relParent = path::parentOf(*rel);
    auto made = relParent == "." ? root->dir("") : root->makeDirs(relParent);
    if (!made) return fail(localFileErr(made.error()));
    folder.emplace(std::move(*made));
    anchored = f;
    anchored.Path = folder->anchoredPath(path::baseName(*rel));
  } else {
    std::string parent = fs::toUtf8(fs::toPath(f.Path).parent_path());
    if (!parent.empty()) QV_TRY_STATUS(fs::makeDirs(parent));
  }
  return fetchPlaced(ctx, folder ? anchored : f, f.Path, add, plan);
}

namespace {

Status fetchPlaced(const Context& ctx, const File& f, const std::string& shownPath,
                   const ProgressFn& add, const FetchPlan& plan) {
  Network& net = network(ctx);
  RaceBook& races = net.races();
  const std::vector<std::string> candidates = chooseSources(net, Fetching::File, f.URL, f.Alt);

  std::optional<Error> last;
  for (int pass = 1; pass <= kFilePasses; ++pass) {
    size_t from = 0;
    Next next = Next::NextPass;
    // A large file fetched whole while nothing is known of the first source
    // starts on both: waiting for the batch's verdict on a crawling source
    // would leave the link idle for that file's share of the bytes.
    bool both = pass == 1 && candidates.size() >= 2 && f.Size > kRangedThreshold &&
                plan.parts <= 1 && !races.judged(candidates[0]) && !races.behind(candidates[1]);
    if (pass == 1 && candidates.size() >= 2 && (f.Size <= kRangedThreshold || both)) {
      auto st = hedged(ctx, f, candidates[0], candidates[1], add, plan.gauge, both);
      if (st) return {};
      if (auto e = ctx.err()) return fail(*e);
      last = st.error();
      // A race's own sources are not marked: it learns in the race book.
      next = judge(Fetching::File, classify(ctx, *last),
                   Attempt{pass, kFilePasses, 1, candidates.size()})
                 .next;
      from = 2;
    }
    // The slow rule applies on the first pass when another source could do
    // better, to ranged parts as to whole files: a crawling first source must
    // not hold a large file for minutes.
    SlowRule slow = pass == 1 && candidates.size() > 1 ? SlowRule::On : SlowRule::Off;
    for (size_t i = from; i < candidates.size() && next != Next::Stop; ++i) {
      const std::string& u = candidates[i];
      // A large file on a source that has since shown itself crawling gives
      // up at once rather than after the slow rule's 6 s, as long as the
      // other source has not crawled too: its ranges, or its one transfer
      // when it comes whole.
      std::function<bool()> giveUp;
      if (slow == SlowRule::On && i < 2) {
        giveUp = [&races, u, other = candidates[1 - i]] {
          return races.behind(u) && !races.behind(other);
        };
      }
      Status st =
          f.Size > kRangedThreshold && plan.parts > 1
              ? fetchRanged(ctx, f, u, add, slow, plan.connections, giveUp, plan.parts, plan.open)
              : fetchFrom(ctx, f, u, add, slow, plan.gauge, giveUp);
      if (st) {
        net.hosts().markOK(u);
        return {};
      }
      if (auto e = ctx.err()) return fail(*e);
      last = st.error();
      Verdict v = judge(Fetching::File, classify(ctx, *last),
                        Attempt{pass, kFilePasses, i, candidates.size()});
      next = v.next;
      if (v.countsAgainstHost) net.hosts().markFail(u);
      if (v.lostBySpeed) races.lostBySpeed(u, candidates[i == 0 ? 1 : 0]);
    }
    if (next == Next::Stop) break;
    // A pause before the next pass over the sources; none after the last.
    if (!net.pause(ctx, pauseAfterPass(Fetching::File, pass))) return fail(*ctx.err());
  }
  if (auto e = ctx.err()) return fail(*e);
  std::string name = fs::toUtf8(fs::toPath(shownPath).filename());
  return fail(Error::wrap("下载失败 " + name + "：", *last));
}

}  // namespace

}  // namespace qv::dl
