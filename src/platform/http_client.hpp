#pragma once
// The one HTTP client of the game side. Every outgoing request goes through
// it, so the settings below hold everywhere: User-Agent
// "QuillavenLauncher/" and the launcher's version, 8 s to connect and finish TLS, 15 s for the
// response headers after the request went out, HTTP/1.1 only, keep-alive with
// one pool of reused connections for the whole process, proxies from the
// environment, at most 10 redirects and only to http or https, no cookie store
// and no overall time limit (callers bound a request through its Context).
//
// The interface is small on purpose so another platform can back it with its
// own library; both systems use libcurl today: the transfers in
// http_client_curl.cpp, driven by http_client_curl_linux.cpp (epoll, eventfd)
// or http_client_curl_windows.cpp (curl over Schannel).
//
// As the very last step before a request leaves, its URL goes through the
// QUILLAVEN_ENDPOINTS rewrite (see url_rewrite.hpp), which lets the whole
// launcher be pointed at loopback fakes.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/version.hpp"

namespace qv::http {

namespace detail {
// "QuillavenLauncher/" + kVersion, put together at compile time.
inline constexpr auto kUserAgentText = [] {
  constexpr std::string_view kProduct = "QuillavenLauncher/";
  std::array<char, kProduct.size() + kVersion.size()> out{};
  std::ranges::copy(kProduct, out.begin());
  std::ranges::copy(kVersion, out.begin() + kProduct.size());
  return out;
}();
}  // namespace detail

inline constexpr std::string_view kUserAgent{detail::kUserAgentText.data(),
                                             detail::kUserAgentText.size()};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;   // sent as given, after the User-Agent
  std::string body;  // sent for POST, PUT and PATCH

  static Request get(std::string url);
  // "application/x-www-form-urlencoded" body from the fields, in order.
  static Request postForm(std::string url, const Headers& fields);
  // "application/json" body; the text must already be JSON.
  static Request postJSON(std::string url, std::string json);
  Request& header(std::string name, std::string value);
};

struct Response {
  int status = 0;
  Headers headers;  // names in lower case, in arrival order
  std::string body;
  // The first value of a header (name compared without regard to case), or "".
  std::string header(std::string_view name) const;
};

// Receives one response as it arrives. `head` runs once with the final status
// and headers (after redirects), before any body bytes; `body` runs for each
// piece of the body. Returning an error from either aborts the transfer, and
// `stream` then returns that error. Both run on the client's network thread:
// they must be quick (writing to a file and hashing is fine) and must never
// call the client themselves.
// What the requests made under a context may fetch, for work that follows
// addresses from outside (a modpack's file list, a proxied picture). Handed
// down with Context::with: the URL as named (before the endpoint rewrite) and
// every redirect target must pass `allow`, redirects stay on https, and a body
// of more than `maxBody` bytes (when above 0) aborts its transfer.
struct FetchPolicy {
  std::function<Status(std::string_view url)> allow;
  int64_t maxBody = 0;
};

// How long the final response headers may take after their request: 15 s
// unless a context hands down another limit (tests, which need not wait).
struct HeaderLimit {
  std::chrono::milliseconds limit;
};

struct Sink {
  std::function<Status(int status, const Headers& headers)> head;
  std::function<Status(std::string_view piece)> body;
};

class Client {
 public:
  virtual ~Client() = default;

  // Sends the request and streams the answer into the sink. Returns the final
  // status once the whole body has arrived. Errors: the context's own error
  // when it ends (within a few milliseconds), an error of the sink, or a
  // transport error (ErrorKind::Timeout for time-outs, else a plain error with
  // the library's text).
  virtual Result<int> stream(const Context& ctx, const Request& req, const Sink& sink) = 0;

  // The whole answer in memory, whatever its status.
  Result<Response> send(const Context& ctx, const Request& req);
};

// The process-wide client with its shared connection pool.
Client& client();

// "a=1&b=x%20y": form encoding of the fields.
std::string formEncode(const Headers& fields);

}  // namespace qv::http
