// A race of a file's first two sources: the second starts when the first is
// slow to send, crawls or fails, and the first good copy wins.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "downloads/alarm_clock.hpp"
#include "downloads/mailbox.hpp"
#include "downloads/network.hpp"
#include "downloads/task_threads.hpp"
#include "downloads/transfer_internal.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int64_t nanos(std::chrono::nanoseconds d) { return d.count(); }

// What the racing thread shares with the race's alarm and its second source.
struct HedgeRace : std::enable_shared_from_this<HedgeRace> {
  std::mutex mu;
  bool closed = false;  // the racing thread is leaving: start nothing more
  bool started2 = false;
  bool hedgedForSpeed = false;
  bool reported = false;       // the first source was reported crawling
  bool both = false;           // the second runs beside the first until its look
  bool secondStopped = false;  // ... which found the first fast
  Context::CancelFn stopSecond;
  std::atomic<int64_t> got1{0};
  // When the first source's first piece came (the network clock's
  // nanoseconds; 0 until then) and its size, written once before the time is.
  std::atomic<int64_t> firstPieceAt{0};
  int64_t firstPiece = 0;
  Mailbox<Status> second;        // the second source's result
  std::function<void()> launch;  // runs the second source on a pooled thread

  // Under mu.
  void startSecond(bool forSpeed) {
    if (closed || started2) return;
    started2 = true;
    hedgedForSpeed = forSpeed;
    launch();
  }
};

}  // namespace

// The first source runs on the caller's thread: most races end with it, and
// handing every transfer to another thread cost more CPU than two sources
// saved. An alarm watches it (the hedge delay, then a look every 125 ms) and
// starts the second on a pooled thread; a failed first runs the second here.
Status hedged(const Context& ctx, const File& f, const std::string& url1, const std::string& url2,
              const ProgressFn& add, LinkGauge* gauge, bool both) {
  Network& net = network(ctx);
  RaceBook& book = net.races();
  auto [race, cancelRace] = ctx.withCancel();
  auto r = std::make_shared<HedgeRace>();
  // Only a second started beside the first is ever stopped on its own.
  Context race2 = race;
  if (both) std::tie(race2, r->stopSecond) = race.withCancel();
  // `f` and `add` stay valid for the second source: this function waits for
  // its result before it returns.
  r->launch = [rp = r.get(), &net, &f, &add, race2, url2, gauge, cancelRace] {
    net.tasks().run([r = rp->shared_from_this(), &f, &add, race2, url2, gauge, cancelRace] {
      Status st = fetchFrom(race2, f, url2, add, SlowRule::Off, gauge);
      // The first success ends the other transfer; this one is over.
      if (st) cancelRace();
      r->second.push(std::move(st));
    });
  };

  const int64_t t0 = net.now();
  // Until the second source runs the first is looked at: a transfer still
  // crawling when its look is up (see crawlLook) is reported, and once the
  // batch's reports have put the source behind the second starts at once.
  // The alarm outlives this function only to find the race closed.
  // With both sources running only the first's look is left to settle.
  std::optional<int64_t> hedgeAt;
  if (!both) hedgeAt = t0 + nanos(kFileHedgeDelay);
  auto watch = [r, &book, &net, size = f.Size, url1, url2, t0, hedgeAt,
                nextLook = t0 + nanos(kCrawlLookMin)]() mutable -> std::optional<int64_t> {
    std::lock_guard lock(r->mu);
    if (r->closed || (r->started2 && !r->both)) return std::nullopt;
    const int64_t now = net.now();
    if (hedgeAt && now >= *hedgeAt) {
      hedgeAt.reset();
      if (size == 0 || r->got1.load() < std::min(size / 2, kHedgeProgressLimit)) {
        r->startSecond(true);
        return std::nullopt;
      }
    }
    if (now >= nextLook) {
      nextLook = now + nanos(r->both ? kCrawlLookMin : kCrawlCheck);
      if (int64_t firstAt = r->firstPieceAt.load(); !r->reported && firstAt) {
        // The bytes after the first piece, over the time since it came.
        const int64_t look = nanos(crawlLook(std::chrono::nanoseconds(firstAt - t0)));
        const int64_t since = now - firstAt;
        if (since < look) {
          // Judged when the look is up, not a tick later.
          nextLook = std::min(nextLook, firstAt + look);
        } else if ((r->got1.load() - r->firstPiece) * 1000000000 < kSlowSpeed * since) {
          r->reported = true;
          book.crawling(url1, url2);
          if (r->both) return std::nullopt;
        } else if (r->both) {
          // The first sends fast: it keeps the file.
          book.sentFast(url1);
          r->secondStopped = true;
          r->stopSecond();
          return std::nullopt;
        }
      }
      if (r->both) return nextLook;
      if (book.behind(url1) && !book.behind(url2)) {
        r->startSecond(true);
        return std::nullopt;
      }
    }
    return hedgeAt ? std::min(*hedgeAt, nextLook) : nextLook;
  };
  if (both) {
    std::lock_guard lock(r->mu);
    r->both = true;
    r->startSecond(false);
  }
  uint64_t alarm = net.alarms().set(t0 + nanos(kCrawlLookMin), std::move(watch));

  Status firstResult = fetchFrom(
      race, f, url1,
      [&](int64_t n) {
        if (n > 0 && r->firstPieceAt.load() == 0) {
          r->firstPiece = n;
          r->firstPieceAt.store(net.now());
        }
        r->got1.fetch_add(n);
        add(n);
      },
      SlowRule::Off, gauge);

  // Closing and reading whether the second started are one step, so the
  // alarm cannot start it unseen.
  auto closeRace = [&] {
    std::lock_guard lock(r->mu);
    r->closed = true;
    return r->started2;
  };
  bool secondPending = false;  // started on a pooled thread, result not taken
  Status outcome = [&]() -> Status {
    if (ctx.done()) {
      secondPending = closeRace();
      return fail(*ctx.err());
    }
    if (firstResult) {
      secondPending = closeRace();
      // A win at a crawl is no win: the other source would have been done
      // long before. Files too small to judge say nothing.
      const int64_t took = net.now() - t0;
      if (f.Size >= kRaceJudgeMinSize && took > 0) {
        if (f.Size * 1000000000 / took < kSlowSpeed) {
          book.lostBySpeed(url1, url2);
        } else {
          book.won(url1);
        }
      }
      return {};
    }
    bool runHere = false, forSpeed = false;
    {
      std::lock_guard lock(r->mu);
      runHere = !r->started2;
      r->started2 = true;
      r->both = false;  // the first has failed: no look is left to take
      forSpeed = r->hedgedForSpeed;
    }
    Status second;
    // When both fail, the error that came last is the answer.
    Error last = firstResult.error();
    if (runHere) {
      second = fetchFrom(race, f, url2, add, SlowRule::Off, gauge);
      if (!second) last = second.error();
    } else {
      std::optional<Status> got;
      bool failedBefore =
          r->second.wait(Context::background(), Clock::now(), got) == Wake::Result && !*got;
      if (!got && r->second.wait(ctx, std::nullopt, got) == Wake::Cancelled) {
        secondPending = true;
        return fail(*ctx.err());
      }
      second = std::move(*got);
      if (!second && !failedBefore) last = second.error();
      bool stopped = false;
      {
        std::lock_guard lock(r->mu);
        stopped = r->secondStopped;
      }
      // Stopped because the first looked fast, which has failed since.
      if (!second && stopped && !ctx.done()) {
        second = fetchFrom(race, f, url2, add, SlowRule::Off, gauge);
        if (!second) last = second.error();
      }
    }
    if (ctx.done() && !second) return fail(*ctx.err());
    if (second) {
      if (forSpeed) book.lostBySpeed(url1, url2);
      return {};
    }
    return fail(std::move(last));
  }();
  closeRace();
  net.alarms().cancel(alarm);
  // The loser ends before we return, so its temporary file is gone and its
  // bytes are taken back.
  cancelRace();
  if (secondPending) {
    std::optional<Status> rest;
    r->second.wait(Context::background(), std::nullopt, rest);
  }
  return outcome;
}

}  // namespace qv::dl
