// One whole-file transfer from one source, hashed while it is written.
#include <optional>

#include "downloads/link_gauge.hpp"
#include "downloads/network.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/http_client.hpp"

namespace qv::dl {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bytes are reported to `add` as they arrive and taken back on failure, so a failed attempt adds
// nothing to the total. The destination is touched only by the final place(), after size and hash
// have passed.
Status fetchFrom(const Context& ctx, const File& f, const std::string& url, const ProgressFn& add,
                 SlowRule slow, LinkGauge* gauge, const std::function<bool()>& giveUp) {
  Network& net = network(ctx);
  auto [c, cancel] = ctx.withCancel();
  auto t0 = Clock::now();
  // A size of 262144 bytes or less, including an unknown one, turns the slow rule off and with it
  // `giveUp`; the stall limit still applies.
  Watchdog wd(net.watchdogs(), cancel,
              slow == SlowRule::On && f.Size > kSlowRuleMinSize ? SlowRule::On : SlowRule::Off,
              giveUp);
  std::string tmp = tempPath(f.Path, url);
  std::optional<fs::OutFile> out;
  int64_t got = 0;
  int badStatus = 0;
  std::optional<Error> fileErr;
  crypto::Sha1 sha;

  http::Sink sink;
  sink.head = [&](int status, const http::Headers&) -> Status {
    if (gauge) gauge->answered(Clock::now() - t0);
    if (status != 200) {
      badStatus = status;
      return fail(httpErr(status));
    }
    // Created only after a 200, so an error answer leaves no temporary file behind.
    auto created = freshTemp(tmp);
    if (!created) {
      fileErr = localFileErr(created.error());
      return fail(*fileErr);
    }
    out.emplace(std::move(*created));
    return {};
  };
  sink.body = [&](std::string_view piece) -> Status {
    wd.add(static_cast<int64_t>(piece.size()));
    if (auto st = out->write(piece); !st) {
      fileErr = localFileErr(st.error());
      return fail(*fileErr);
    }
    sha.update(piece.data(), piece.size());
    got += static_cast<int64_t>(piece.size());
    add(static_cast<int64_t>(piece.size()));
    return {};
  };

  auto r = http::client().stream(c, http::Request::get(url), sink);
  wd.done();

  // Every failure after the temporary file was made removes it and takes its
  // bytes back from the progress total.
  auto discard = [&] {
    if (out) {
      out.reset();
      fs::remove(tmp);
    }
    if (got) add(-got);
  };

  if (!r) {
    discard();
    if (badStatus) return fail(httpErr(badStatus));
    if (fileErr) return fail(*fileErr);
    // The watchdog's reason goes before the stream's error, which after a cancel would not tell a
    // stalled transfer from a slow one.
    auto why = wd.reason();
    return fail(netErr(url, why ? *why : r.error()));
  }
  if (!out) return fail(httpErr(*r));  // no 200 head was seen
  // Closed before the checks, so that a failure to finish writing counts as a local file error and
  // not against the source.
  auto closed = out->close();
  out.reset();
  if (!closed) {
    fs::remove(tmp);
    if (got) add(-got);
    return fail(localFileErr(closed.error()));
  }
  // An empty SHA1 skips the hash check, and a Size of 0 or below skips the length check.
  if ((!f.SHA1.empty() && !sameHex(sha.hexDigest(), f.SHA1)) || (f.Size > 0 && got != f.Size)) {
    fs::remove(tmp);
    if (got) add(-got);
    return fail(errVerify());
  }
  // Only verified transfers count towards the host's speed; the time includes the wait for the
  // answer.
  net.hosts().markSpeed(url, got, Clock::now() - t0);
  if (auto st = place(tmp, f.Path); !st) {
    if (got) add(-got);
    return fail(localFileErr(st.error()));
  }
  return {};
}

}  // namespace qv::dl
