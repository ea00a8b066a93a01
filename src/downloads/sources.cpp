/*
 * Orders the addresses that can serve a URL and fetches documents from them. GetBytes waits for
 * the probe if needed, takes the ordered candidates and hands them to hedgedGet, which runs
 * getOnce on a thread per attempt and collects the answers through a mailbox. Each attempt feeds
 * its outcome back into the network's host statistics, and orderCandidates reads those for later
 * requests. Failures are reduced to messages by netErr, while the decision to go on or stop comes
 * from the shared policy.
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

#include "core/endpoints.hpp"
#include "downloads/mailbox.hpp"
#include "downloads/network.hpp"
#include "downloads/source_policy.hpp"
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
// Applies to each attempt separately, counted from that attempt's own start.
constexpr auto kAttemptLimit = 20s;

}  // namespace

void setSource(std::string source) { processNetwork().sources().set(std::move(source)); }
std::string currentSource() { return processNetwork().sources().current(); }
std::string probedSource() { return processNetwork().sources().probed(); }
std::string ProbeSources(const Context& ctx) { return network(ctx).sources().probe(ctx); }
void ensureProbe(const Context& ctx) { network(ctx).sources().ensureProbe(ctx); }

// --- URLs ---------------------------------------------------------------------

std::string shortURL(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (url.size() <= 80) return std::string(url);
  return std::string(url.substr(0, 40)) + "…" + std::string(url.substr(url.size() - 30));
}

std::string host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme != std::string_view::npos && scheme > 0) {
    std::string_view rest = url.substr(scheme + 3);
    // The authority is cut off before the search for '@', so an '@' in a path or query is not
    // taken for the end of user information.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (!rest.empty()) return std::string(rest);
  }
  return shortURL(url);
}

std::optional<std::string> mirrorForm(std::string_view url) {
  // The first matching row wins, so where one official prefix begins with another, the longer one
  // has to stand earlier in the table.
  for (const auto& row : mirrorTable()) {
    if (url.starts_with(row.official)) {
      return row.mirror + std::string(url.substr(row.official.size()));
    }
  }
  return std::nullopt;
}

Error netErr(std::string_view url, const Error& err) {
  std::string h = host(url);
  if (err.is(ErrorKind::Stalled) || err.is(ErrorKind::TooSlow)) {
    return Error::wrapSilently(h + " " + err.text(), err);
  }
  // A time-out gets a fresh timeout error as its cause, whereas the watchdog errors above are
  // passed on as they came.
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

// --- Candidates ----------------------------------------------------------------

std::vector<std::string> orderCandidates(const std::string& url, std::string_view source,
                                         std::string_view probed, const HostStats& stats) {
  auto mirror = mirrorForm(url);
  if (!mirror) return {url};
  // A source other than the two fixed names follows the probe, and until the probe has named the
  // official form the mirror goes first.
  bool officialFirst = source == "official" || (source != "bmclapi" && probed == "official");
  std::vector<std::string> c = officialFirst ? std::vector<std::string>{url, *mirror}
                                             : std::vector<std::string>{*mirror, url};
  int64_t s1 = stats.speed(c[0]), s2 = stats.speed(c[1]);
  // Swaps only when both speeds are known and the second is more than half again as fast: with 100
  // for the first, 150 changes nothing and 151 swaps.
  if (s1 > 0 && s2 > 0 && s1 * 3 / 2 < s2) std::swap(c[0], c[1]);
  // Checked after speed so that health has the last word: a fast but sick host still goes second.
  // When both are sick the order stays.
  if (stats.sick(c[0]) && !stats.sick(c[1])) std::swap(c[0], c[1]);
  return c;
}

std::vector<std::string> Candidates(Network& net, const std::string& url) {
  return orderCandidates(url, net.sources().current(), net.sources().probed(), net.hosts());
}

// --- Fetching --------------------------------------------------------------------

Result<std::string> getOnce(const Context& ctx, const std::string& url,
                            std::chrono::nanoseconds limit) {
  Context c = ctx.withTimeout(limit);
  std::string body;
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
  // Tested before the stream's own result, because refusing the head also makes the stream fail,
  // and netErr would then report a host that did answer as unreachable.
  if (badStatus) {
    return fail(
        Error::httpStatus(badStatus, host(url) + " 返回 HTTP " + std::to_string(badStatus)));
  }
  if (!r) return fail(netErr(url, r.error()));
  return body;
}

// The calling thread alone starts attempts and changes next and outstanding; attempt threads only
// push into the mailbox and update host statistics. With two URLs, if the first fails after 0.5 s
// the second starts at once, and the alarm at 1.2 s then finds nothing left to start.
Result<std::string> hedgedGet(const Context& ctx, const std::vector<std::string>& urls) {
  if (urls.empty()) return fail("没有可用的下载地址");
  Network& net = network(ctx);
  auto [race, cancel] = ctx.withCancel();
  Mailbox<Result<std::string>> results;
  std::vector<std::thread> attempts;
  size_t next = 0;
  int outstanding = 0;

  auto startNext = [&] {
    size_t index = next++;
    std::string url = urls[index];
    ++outstanding;
    // The mailbox is captured by reference, which holds only because every attempt is joined
    // before this function returns. The URL and the race context are copied, since startNext's
    // locals end before the thread does.
    attempts.emplace_back([&results, &net, race = race, url, index, n = urls.size()] {
      auto t0 = Clock::now();
      auto r = getOnce(race, url, kAttemptLimit);
      if (r) {
        // Classified against the race context, not the caller's: a loser cancelled after another
        // attempt won counts as Ended, so its host is not blamed.
        net.hosts().markOK(url);
        net.hosts().markSpeed(url, static_cast<int64_t>(r->size()), Clock::now() - t0);
      } else if (judge(Fetching::Document, classify(race, r.error()),
                       Attempt{.source = index, .sources = n})
                     .countsAgainstHost) {
        net.hosts().markFail(url);
      }
      results.push(std::move(r));
    });
  };

  // The hedge delay runs on the network's clock; its alarm rings the mailbox.
  const uint64_t hedge = net.alarms().set(net.now() + std::chrono::nanoseconds(kHedgeDelay).count(),
                                          [&results]() -> std::optional<int64_t> {
                                            results.ring();
                                            return std::nullopt;
                                          });
  // Wrapped in a lambda so that success, failure and cancellation all leave through the cleanup
  // below.
  Result<std::string> outcome = [&]() -> Result<std::string> {
    startNext();
    std::optional<Error> last;
    while (outstanding > 0) {
      std::optional<Result<std::string>> got;
      switch (results.wait(ctx, std::nullopt, got)) {
        case Wake::Cancelled:
          return fail(*ctx.err());
        case Wake::Timer:
          if (next < urls.size()) startNext();
          break;
        case Wake::Result:
          // A success returns at once even if another attempt is still running. A failure is only
          // remembered, and the next URL starts without waiting for the alarm.
          --outstanding;
          if (*got) return std::move(*got);
          last = std::move(got->error());
          if (next < urls.size()) startNext();
          break;
      }
    }
    // At least one attempt was started, and the loop ends only after each one has delivered a
    // failure, so last is set here.
    return fail(*last);
  }();
  // The alarm's callback refers to the local mailbox, so it is withdrawn first. Cancelling the
  // race before the joins keeps a slow loser from holding the caller until its 20 s limit.
  net.alarms().cancel(hedge);
  cancel();
  for (auto& t : attempts) t.join();
  return outcome;
}

Result<std::string> GetBytes(const Context& ctx, const std::string& url) {
  // Must come before the candidates are chosen, since their order depends on the probe's result.
  ensureProbe(ctx);
  // Chosen once for both passes, so what the first pass teaches about the hosts does not reorder
  // the second.
  std::vector<std::string> candidates = chooseSources(network(ctx), Fetching::Document, url);
  for (int pass = 1;; ++pass) {
    auto r = hedgedGet(ctx, candidates);
    if (r) return r;
    // The caller's own cancellation is reported as such, ahead of whatever error the attempts
    // left.
    if (auto e = ctx.err()) return fail(*e);
    // hedgedGet has already tried each candidate, so the position given is the last source. The
    // policy can then only answer NextPass, after pass 1, or Stop, after pass 2.
    Attempt at{pass, kDocumentPasses, candidates.size() - 1, candidates.size()};
    if (judge(Fetching::Document, classify(ctx, r.error()), at).next != Next::NextPass) return r;
  }
}

Status GetJSON(const Context& ctx, const std::string& url, nlohmann::json& out) {
  std::string body = QV_TRY(GetBytes(ctx, url));
  try {
    // The assignment happens only after parsing has succeeded, so malformed text leaves the
    // caller's value as it was.
    out = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // Name what was fetched: the parser's own words say nothing of where.
    return fail(Error::wrap(url + " 返回的不是有效的 JSON：", Error::msg(e.what())));
  }
  return {};
}

}  // namespace qv::dl
