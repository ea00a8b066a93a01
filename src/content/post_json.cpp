/*
 * Sends one JSON body to the candidate addresses in turn. The body is encoded once, while each
 * pass has its own time limit, request and answer buffer, which the sink fills during the stream.
 * A failed transfer or a status other than 200 is kept in `last` and the loop goes on; a 200, or
 * the end of the caller's context, finishes the call.
 */
#include "content/post_json.hpp"

#include <chrono>
#include <optional>

#include "core/json_text.hpp"
#include "downloads/network.hpp"
#include "downloads/source_policy.hpp"
#include "downloads/sources.hpp"
#include "platform/http_client.hpp"

namespace qv::content {

namespace {
constexpr auto kAttemptLimit = std::chrono::seconds(15);
constexpr size_t kMaxAnswer = 33554432;  // 32 MiB
}  // namespace

Status PostJSON(const Context& ctx, const std::string& url, const nlohmann::ordered_json& value,
                nlohmann::ordered_json& out) {
  dl::Network& net = dl::network(ctx);
  net.sources().ensureProbe(ctx);
  std::string body = encodeJSON(value);
  std::optional<Error> last;
  const std::vector<std::string> candidates = dl::chooseSources(net, dl::Fetching::Post, url);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    const dl::Attempt at{.source = i, .sources = candidates.size()};
    Context attempt = ctx.withTimeout(kAttemptLimit);
    http::Request req = http::Request::postJSON(candidate, body);
    std::string answer;
    bool tooLong = false;
    int status = 0;
    http::Sink sink;
    sink.head = [&](int s, const http::Headers&) -> Status {
      status = s;
      return {};
    };
    sink.body = [&](std::string_view piece) -> Status {
      // With 33554430 bytes held and a piece of 5, only 2 are appended. `tooLong` then tells this
      // stop apart from a broken transfer.
      if (answer.size() + piece.size() > kMaxAnswer) {
        // The rest is not read: the answer is taken as cut at the cap.
        answer.append(piece.substr(0, kMaxAnswer - answer.size()));
        tooLong = true;
        return fail("answer larger than 32 MiB");
      }
      answer.append(piece);
      return {};
    };
    auto r = http::client().stream(attempt, req, sink);
    if (!r && !tooLong) {
      // Asks the caller's context, not `attempt`: one that merely ran out of its 15 s moves on to
      // the next candidate.
      if (auto e = ctx.err()) return fail(*e);
      // Without a head the host was not reached; after one, the body broke off.
      dl::Failure failure = status == 0 ? dl::Failure::Transport : dl::Failure::BadData;
      if (dl::judge(dl::Fetching::Post, failure, at).countsAgainstHost) {
        net.hosts().markFail(candidate);
      }
      last = status == 0 ? dl::netErr(candidate, r.error()) : r.error();
      continue;
    }
    if (status == 200) {
      net.hosts().markOK(candidate);
      json doc = parseJSON(answer);
      // An unreadable 200 answer ends the call without trying further candidates, and `out` stays
      // untouched.
      if (doc.is_discarded()) return fail(Error::msg(dl::host(candidate) + " 返回的数据无法解析"));
      out = std::move(doc);
      return {};
    }
    last = Error::httpStatus(status, dl::host(candidate) + " 返回 HTTP " + std::to_string(status));
  }
  // Each finished pass returns or sets `last`, so it is empty only when there were no candidates.
  if (!last) return fail("没有可用的地址");
  return fail(*last);
}

}  // namespace qv::content
