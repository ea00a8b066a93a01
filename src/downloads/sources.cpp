/*
 * Fetches small documents whole, racing an official address against its mirror. GetBytes() makes
 * sure a source probe has run if one is needed, lets Candidates() order the addresses and passes
 * them to hedgedGet(), which runs getOnce() on a thread per address. Each attempt's outcome goes
 * into the host statistics, and these steer the order of later fetches. The chosen source, the
 * probe's answer, the statistics and the current probe are shared by the whole process, so each
 * has its own lock or atomics.
 */
#include "downloads/sources.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "downloads/endpoints.hpp"
#include "downloads/mailbox.hpp"
#include "platform/http_client.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string_view kErrVerify = "校验失败";
const std::string_view kErrStalled = "长时间没有数据";
const std::string_view kErrSlow = "速度过慢";
const std::string_view kErrNoRange = "服务器不支持分段下载";

Error errVerify() { return Error::ofKind(ErrorKind::Verify, std::string(kErrVerify)); }
Error errStalled() { return Error::ofKind(ErrorKind::Stalled, std::string(kErrStalled)); }
Error errSlow() { return Error::ofKind(ErrorKind::TooSlow, std::string(kErrSlow)); }
Error errNoRange() { return Error::ofKind(ErrorKind::NoRange, std::string(kErrNoRange)); }
Error httpErr(int status) { return Error::httpStatus(status, "HTTP " + std::to_string(status)); }

namespace {

constexpr auto kHedgeDelay = 1200ms;
constexpr auto kAttemptLimit = 20s;
constexpr auto kProbeLimit = 6s;
// One second longer than kProbeLimit, so a waiting caller normally sees both requests end before
// it gives up.
constexpr auto kProbeWait = 7s;
constexpr int kSickFails = 6;
// 120 seconds.
constexpr int64_t kSickWindowNs = 120'000'000'000;
constexpr int64_t kMinSpeedSample = 131072;

int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The two source strings are swapped whole under a small lock.
struct SourceState {
  std::mutex mu;
  std::string source = "auto";
  std::string probed;
};

SourceState& sources() {
  // Allocated and never deleted, so a thread still running during process exit finds the lock and
  // strings alive.
  static SourceState* s = new SourceState();
  return *s;
}

}  // namespace

void setSource(std::string source) {
  std::lock_guard lock(sources().mu);
  sources().source = std::move(source);
}

std::string currentSource() {
  std::lock_guard lock(sources().mu);
  return sources().source;
}

std::string probedSource() {
  std::lock_guard lock(sources().mu);
  return sources().probed;
}

// --- URLs ---------------------------------------------------------------------

std::string shortURL(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (url.size() <= 80) return std::string(url);
  // Counted in bytes: a 100-byte text keeps its first 40 and last 30.
  return std::string(url.substr(0, 40)) + "…" + std::string(url.substr(url.size() - 30));
}

std::string host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos && scheme > 0) {
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty()) return std::string(rest);
  }
  return shortURL(url);
}

// The first row whose official prefix matches wins, so a narrower prefix would have to stand
// before a wider one. Nothing is returned for a URL no row covers, and orderCandidates() then has
// a single address.
std::optional<std::string> mirrorForm(std::string_view url) {
  for (const auto& row : mirrorTable()) {
    if (url.starts_with(row.official)) {
      return row.mirror + std::string(url.substr(row.official.size()));
    }
  }
  return std::nullopt;
}

Error netErr(std::string_view url, const Error& err) {
  std::string h = host(url);
  // Tested before the timeout, so these two kinds keep their own wording even if such an error
  // also counts as one.
  if (err.is(ErrorKind::Stalled) || err.is(ErrorKind::TooSlow)) {
    return Error::wrapSilently(h + " " + err.text(), err);
  }
  if (err.isTimeout()) {
    return Error::wrapSilently("连接 " + h + " 超时", Error::timeout(err.text()));
  }
  std::string text = err.text();
  if (text.size() > 80) text = text.substr(0, 80) + "…";
  // A context's end is not carried as the cause: callers report their own
  // cancellation from their context, and a message like this one means the
  // source failed.
  Error cause = err.isCancelled() ? Error::msg(err.text()) : err;
  return Error::wrapSilently("无法连接 " + h + "（" + text + "）", cause);
}

// --- Host statistics -----------------------------------------------------------

namespace {
// Atomics, because the fields are read and changed after the map's lock has been released.
struct Stat {
  std::atomic<int32_t> fails{0};
  std::atomic<int64_t> lastFail{0};
  std::atomic<int64_t> speed{0};
};
}  // namespace

struct HostStats::Impl {
  std::function<int64_t()> now;
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::unique_ptr<Stat>> hosts;

  // Returns a reference that outlives the lock: entries are never erased, and the unique_ptr keeps
  // a Stat in place when the map rehashes.
  Stat& get(std::string_view url) {
    std::string key = host(url);
    {
      std::shared_lock lock(mu);
      if (auto it = hosts.find(key); it != hosts.end()) return *it->second;
    }
    std::unique_lock lock(mu);
    // Another thread may have added the host between the two locks, so the slot is looked up again
    // and filled only when empty.
    auto& slot = hosts[key];
    if (!slot) slot = std::make_unique<Stat>();
    return *slot;
  }
  // Unlike get(), adds nothing: asking about a host never recorded gives null, which speed()
  // reports as 0 and sick() as false.
  const Stat* find(std::string_view url) const {
    std::string key = host(url);
    std::shared_lock lock(mu);
    auto it = hosts.find(key);
    return it == hosts.end() ? nullptr : it->second.get();
  }
};

HostStats::HostStats(std::function<int64_t()> nowNs) : impl_(new Impl) {
  impl_->now = nowNs ? std::move(nowNs) : std::function<int64_t()>(unixNanos);
}

HostStats::~HostStats() { delete impl_; }

// Clears only the failure count; the measured speed stays.
void HostStats::markOK(std::string_view url) { impl_->get(url).fails.store(0); }

void HostStats::markFail(std::string_view url) {
  Stat& s = impl_->get(url);
  s.fails.fetch_add(1);
  s.lastFail.store(impl_->now());
}

void HostStats::markSpeed(std::string_view url, int64_t bytes, std::chrono::nanoseconds elapsed) {
  if (bytes < kMinSpeedSample || elapsed.count() <= 0) return;
  auto sample = static_cast<int64_t>(static_cast<double>(bytes) /
                                     std::chrono::duration<double>(elapsed).count());
  Stat& s = impl_->get(url);
  int64_t old = s.speed.load();
  // The first sample is taken as it is, later ones count for a third: old 300 and sample 600 give
  // (600 + 2 × 300) / 3 = 400.
  s.speed.store(old <= 0 ? sample : (sample + 2 * old) / 3);
}

int64_t HostStats::speed(std::string_view url) const {
  const Stat* s = impl_->find(url);
  return s ? s->speed.load() : 0;
}

// Needs both six failures since the last success and a latest failure under 120 seconds old. The
// count does not expire with the window: after a quiet spell a single new failure makes the host
// sick again, until markOK() resets it.
bool HostStats::sick(std::string_view url) const {
  const Stat* s = impl_->find(url);
  if (!s || s->fails.load() < kSickFails) return false;
  return impl_->now() - s->lastFail.load() < kSickWindowNs;
}

HostStats& hostStats() {
  static HostStats* stats = new HostStats();
  return *stats;
}

// --- Candidates ----------------------------------------------------------------

std::vector<std::string> orderCandidates(const std::string& url, std::string_view source,
                                         std::string_view probed, const HostStats& stats) {
  auto mirror = mirrorForm(url);
  if (!mirror) return {url};
  // An explicit source beats the probe. With "auto" and no probe result yet, the mirror goes
  // first.
  bool officialFirst = source == "official" || (source != "bmclapi" && probed == "official");
  std::vector<std::string> c = officialFirst ? std::vector<std::string>{url, *mirror}
                                             : std::vector<std::string>{*mirror, url};
  int64_t s1 = stats.speed(c[0]), s2 = stats.speed(c[1]);
  // Swaps only when both speeds are known and the second is more than one and a half times the
  // first: against 2,000,000 bytes per second it needs over 3,000,000. This can overrule an
  // explicit source too.
  if (s1 > 0 && s2 > 0 && s1 * 3 / 2 < s2) std::swap(c[0], c[1]);
  // Comes after the speed test so that health has the last word. When both hosts are sick the
  // order stays.
  if (stats.sick(c[0]) && !stats.sick(c[1])) std::swap(c[0], c[1]);
  return c;
}

std::vector<std::string> Candidates(const std::string& url) {
  return orderCandidates(url, currentSource(), probedSource(), hostStats());
}

// --- Fetching --------------------------------------------------------------------

Result<std::string> getOnce(const Context& ctx, const std::string& url,
                            std::chrono::nanoseconds limit) {
  Context c = ctx.withTimeout(limit);
  std::string body;
  // Remembered outside the sink and checked before the stream's own error, so a refused status is
  // reported as an HTTP error and not as a failed connection.
  int badStatus = 0;
  http::Sink sink;
  sink.head = [&](int status, const http::Headers&) -> Status {
    if (status == 200) return {};
    badStatus = status;
    return fail(httpErr(status));
  };
  sink.body = [&](std::string_view piece) -> Status {
    body.append(piece);
    return {};
  };
  auto r = http::client().stream(c, http::Request::get(url), sink);
  if (badStatus) {
    return fail(
        Error::httpStatus(badStatus, host(url) + " 返回 HTTP " + std::to_string(badStatus)));
  }
  if (!r) return fail(netErr(url, r.error()));
  return body;
}

// Returns the first success. The next address starts when an attempt fails or when the hedge delay
// runs out, whichever comes first; if all fail, the last error received is returned.
Result<std::string> hedgedGet(const Context& ctx, const std::vector<std::string>& urls) {
  if (urls.empty()) return fail("没有可用的下载地址");
  auto [race, cancel] = ctx.withCancel();
  Mailbox<Result<std::string>> results;
  std::vector<std::thread> attempts;
  size_t next = 0;
  int outstanding = 0;

  auto startNext = [&] {
    std::string url = urls[next++];
    ++outstanding;
    // The thread refers to `results` in this frame, so it must be joined before the function
    // returns. The URL and the race context are copied.
    attempts.emplace_back([&results, race = race, url] {
      auto t0 = Clock::now();
      auto r = getOnce(race, url, kAttemptLimit);
      if (r) {
        markOK(url);
        markSpeed(url, static_cast<int64_t>(r->size()), Clock::now() - t0);
      } else if (!race.done()) {
        markFail(url);
      }
      results.push(std::move(r));
    });
  };

  // Wrapped in a lambda so that each return inside still passes through the cancel and the joins
  // below.
  Result<std::string> outcome = [&]() -> Result<std::string> {
    startNext();
    std::optional<Clock::time_point> hedgeAt = Clock::now() + kHedgeDelay;
    std::optional<Error> last;
    while (outstanding > 0) {
      std::optional<Result<std::string>> got;
      switch (results.wait(ctx, hedgeAt, got)) {
        case Wake::Cancelled:
          return fail(*ctx.err());
        case Wake::Timer:
          // The timer fires once; later waits have no deadline. If the first address fails at 300
          // ms, the second starts then, and with two addresses the timer at 1200 ms finds nothing
          // left to start.
          hedgeAt.reset();
          if (next < urls.size()) startNext();
          break;
        case Wake::Result:
          --outstanding;
          if (*got) return std::move(*got);
          last = std::move(got->error());
          if (next < urls.size()) startNext();
          break;
      }
    }
    // The count reaches 0 only by a failed result with no address left, so `last` is set here.
    return fail(*last);
  }();
  // Before the joins: otherwise the caller would wait for the losing attempt to finish or reach
  // its limit.
  cancel();
  for (auto& t : attempts) t.join();
  return outcome;
}

Result<std::string> GetBytes(const Context& ctx, const std::string& url) {
  ensureProbe(ctx);
  std::vector<std::string> candidates = Candidates(url);
  std::optional<Error> last;
  for (int pass = 0; pass < 2; ++pass) {
    auto r = hedgedGet(ctx, candidates);
    if (r) return r;
    // A caller whose context ended gets that error and not a source's failure, and no second pass
    // starts.
    if (auto e = ctx.err()) return fail(*e);
    last = std::move(r.error());
  }
  return fail(*last);
}

Status GetJSON(const Context& ctx, const std::string& url, nlohmann::json& out) {
  std::string body = QV_TRY(GetBytes(ctx, url));
  try {
    // parse() throws before the assignment, so `out` keeps its old value on bad input.
    out = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // Name what was fetched: the parser's own words say nothing of where.
    return fail(Error::wrap(url + " 返回的不是有效的 JSON：", Error::msg(e.what())));
  }
  return {};
}

// --- Source probe -------------------------------------------------------------------

namespace {

// One run of the probe. `mu` guards the fields; where the slot's lock is needed as well, it is
// taken first. Threads and waiters hold the probe by shared_ptr, so it lives on after stopProbe()
// replaces it in the slot.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  Context::CancelFn cancel;  // ends both requests early
  std::thread thread;        // joined by stopProbe
};

std::shared_ptr<Probe>& probeSlot() {
  static auto* slot = new std::shared_ptr<Probe>(std::make_shared<Probe>());
  return *slot;
}
std::mutex& probeSlotMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

struct ProbeResult {
  std::string name;
  bool ok = false;
  Clock::duration took{};
};

// Fetches the manifest whole and throws it away; host statistics stay as they are.
ProbeResult probeOne(const Context& life, std::string name, std::string url) {
  Context c = life.withTimeout(kProbeLimit);
  http::Sink sink;
  sink.head = [](int status, const http::Headers&) -> Status {
    if (status != 200) return fail(httpErr(status));
    return {};
  };
  sink.body = [](std::string_view) -> Status { return {}; };
  auto t0 = Clock::now();
  auto r = http::client().stream(c, http::Request::get(url), sink);
  return ProbeResult{std::move(name), r.has_value(), Clock::now() - t0};
}

// The URLs are worked out by the caller, so the probe's threads read no
// table that the process may be tearing down.
void runProbe(const std::shared_ptr<Probe>& probe, const Context& life, const std::string& official,
              const std::string& mirror) {
  Mailbox<ProbeResult> results;
  std::thread a([&] { results.push(probeOne(life, "official", official)); });
  std::thread b([&] { results.push(probeOne(life, "bmclapi", mirror)); });
  std::optional<ProbeResult> best;
  // Each request pushes exactly one result, failed or not, within kProbeLimit or once `life` is
  // cancelled, so two waits without a deadline suffice.
  for (int i = 0; i < 2; ++i) {
    std::optional<ProbeResult> got;
    results.wait(Context::background(), std::nullopt, got);
    if (!got->ok) continue;
    if (!best || got->took < best->took) best = std::move(got);
  }
  a.join();
  b.join();
  // A probe stopped early learned nothing; the next one asks again.
  if (!life.done()) {
    std::lock_guard lock(sources().mu);
    // Stored before `done` is set, so a waiter woken by `done` finds it. When both requests fail
    // the mirror is named; an empty string would make ensureProbe() probe again.
    sources().probed = best ? best->name : "bmclapi";
  }
  std::lock_guard lock(probe->mu);
  probe->done = true;
  // Only a running probe is worth stopping; a finished one is let go.
  if (probe->thread.joinable()) probe->thread.detach();
  probe->cv.notify_all();
}

}  // namespace

// Starts the probe or joins the one under way, then waits up to kProbeWait. The answer may be
// empty if the context or the wait ended first; a finished probe returns at once.
std::string ProbeSources(const Context& ctx) {
  std::shared_ptr<Probe> probe;
  {
    std::lock_guard lock(probeSlotMu());
    probe = probeSlot();
  }
  {
    std::lock_guard lock(probe->mu);
    if (!probe->started) {
      probe->started = true;
      std::string official = url(Endpoint::PistonMeta, "/mc/game/version_manifest_v2.json");
      std::string mirror = mirrorForm(official).value_or(official);
      // Independent of the caller's context: a caller that gives up ends only its own wait, while
      // others may still need the result.
      auto [life, cancel] = Context::background().withCancel();
      probe->cancel = std::move(cancel);
      // Assigned under probe->mu, which runProbe() also needs before it touches this member, so
      // even a very quick probe cannot look at it too early.
      probe->thread =
          std::thread([probe, life, official, mirror] { runProbe(probe, life, official, mirror); });
    }
  }
  {
    OnDone wake(ctx, [&] {
      // Taking the lock keeps the notification from falling between a waiter's test and its sleep,
      // where it would be lost.
      std::lock_guard lock(probe->mu);
      probe->cv.notify_all();
    });
    std::unique_lock lock(probe->mu);
    probe->cv.wait_for(lock, kProbeWait, [&] { return probe->done || ctx.done(); });
  }
  return probedSource();
}

void ensureProbe(const Context& ctx) {
  if (currentSource() == "auto" && probedSource().empty()) ProbeSources(ctx);
}

// Cancels a running probe and returns once its thread has ended. If none runs, there is nothing to
// join.
void stopProbe() {
  std::thread thread;
  {
    std::lock_guard slot(probeSlotMu());
    std::shared_ptr<Probe> probe = probeSlot();
    std::lock_guard lock(probe->mu);
    // A later caller starts a fresh probe unless this one had finished.
    if (!probe->done) probeSlot() = std::make_shared<Probe>();
    if (probe->cancel) probe->cancel();
    // Moved out under the lock, so either this function joins the thread or runProbe() detaches
    // it, never both.
    thread = std::move(probe->thread);
  }
  // Joined with both locks released: runProbe() takes probe->mu to finish, so joining under it
  // would deadlock.
  if (thread.joinable()) thread.join();
}

namespace testing {
void resetProbe() {
  // First, so that no earlier probe can store its answer after the clear below.
  stopProbe();
  std::lock_guard lock(probeSlotMu());
  probeSlot() = std::make_shared<Probe>();
  std::lock_guard slock(sources().mu);
  sources().probed.clear();
}
}  // namespace testing

}  // namespace qv::dl
