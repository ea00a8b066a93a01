#include "downloads/source_choice.hpp"

#include <condition_variable>
#include <optional>
#include <thread>

#include "core/endpoints.hpp"
#include "downloads/mailbox.hpp"
#include "downloads/sources.hpp"
#include "platform/http_client.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kProbeLimit = 6s;
constexpr auto kProbeWait = 7s;
}  // namespace

struct SourceChoice::Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool done = false;
  Context::CancelFn cancel;  // ends both requests early
  std::thread thread;        // joined by stop
};

namespace {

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

// The best of the two answers: the first good one, replaced by a later one
// only when that took strictly less time.
std::optional<std::string> runProbe(const Context& life, const std::string& official,
                                    const std::string& mirror) {
  Mailbox<ProbeResult> results;
  std::thread a([&] { results.push(probeOne(life, "official", official)); });
  std::thread b([&] { results.push(probeOne(life, "bmclapi", mirror)); });
  std::optional<ProbeResult> best;
  for (int i = 0; i < 2; ++i) {
    std::optional<ProbeResult> got;
    results.wait(Context::background(), std::nullopt, got);
    if (!got->ok) continue;
    if (!best || got->took < best->took) best = std::move(got);
  }
  a.join();
  b.join();
  // A probe stopped early learned nothing; the next one asks again.
  if (life.done()) return std::nullopt;
  return best ? best->name : "bmclapi";
}

}  // namespace

SourceChoice::SourceChoice() : probe_(std::make_shared<Probe>()) {}

SourceChoice::~SourceChoice() { stop(); }

void SourceChoice::set(std::string source) {
  std::lock_guard lock(mu_);
  source_ = std::move(source);
}

std::string SourceChoice::current() const {
  std::lock_guard lock(mu_);
  return source_;
}

std::string SourceChoice::probed() const {
  std::lock_guard lock(mu_);
  return probed_;
}

std::string SourceChoice::probe(const Context& ctx) {
  std::shared_ptr<Probe> probe;
  {
    std::lock_guard lock(mu_);
    probe = probe_;
  }
  {
    std::lock_guard lock(probe->mu);
    if (!probe->started) {
      probe->started = true;
      // The URLs are worked out here, so the probe's threads read no table.
      std::string official = url(Endpoint::PistonMeta, "/mc/game/version_manifest_v2.json");
      std::string mirror = mirrorForm(official).value_or(official);
      auto [life, cancel] = Context::background().withCancel();
      probe->cancel = std::move(cancel);
      probe->thread = std::thread([this, probe, life, official, mirror] {
        auto choice = runProbe(life, official, mirror);
        if (choice) {
          std::lock_guard chosen(mu_);
          probed_ = *choice;
        }
        std::lock_guard finished(probe->mu);
        probe->done = true;
        probe->cv.notify_all();
      });
    }
  }
  {
    OnDone wake(ctx, [&] {
      std::lock_guard lock(probe->mu);
      probe->cv.notify_all();
    });
    std::unique_lock lock(probe->mu);
    probe->cv.wait_for(lock, kProbeWait, [&] { return probe->done || ctx.done(); });
  }
  return probed();
}

void SourceChoice::ensureProbe(const Context& ctx) {
  if (current() == "auto" && probed().empty()) probe(ctx);
}

void SourceChoice::stop() {
  std::thread thread;
  {
    std::lock_guard slot(mu_);
    std::shared_ptr<Probe> probe = probe_;  // alive while its lock is held
    std::lock_guard lock(probe->mu);
    // A later caller starts a fresh probe unless this one had finished.
    if (!probe->done) {
      if (probe->cancel) probe->cancel();
      probe_ = std::make_shared<Probe>();
    }
    thread = std::move(probe->thread);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace qv::dl
