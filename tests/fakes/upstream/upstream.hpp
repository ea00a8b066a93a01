#pragma once
// A loopback stand-in for the outside services: an HTTP/1.1 server on
// 127.0.0.1 that serves files from folders, fixed or generated content and
// handler functions by path, with faults per route and a request counter per
// path. Tests run it in-process; the fake_upstream program wraps it for
// end-to-end runs and benchmarks.
//
// It is a small raw-socket server rather than an HTTP library because several
// faults need control below any library's abstraction: closing a connection
// before any answer, answering a Range request with the whole file, stalling
// mid-body with the connection held open, pacing every write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv::fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What goes wrong on a route. Faults of one route combine (a latency with a
// throttle, say). `times` limits a fault to the first requests that match it.
struct Fault {
  std::chrono::milliseconds latency{0};  // wait before the first byte of the answer
  int64_t throttle = 0;                  // body bytes per second for this answer; 0 = no limit
  int64_t stallAfter = -1;       // send this many body bytes, then nothing (connection kept open)
  int64_t truncateAt = -1;       // send this many body bytes, then close (length announced in full)
  bool wrongContent = false;     // send the right length with every byte changed
  int status = 0;                // answer this status with a short text body instead
  bool ignoreRange = false;      // answer Range requests with status 200 and the whole body
  bool closeConnection = false;  // close the connection without any answer
  bool endless = false;  // answer 200 without a length and send bytes until the client leaves
  int times = -1;        // apply to this many requests, then no more; -1 = always
};

struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", or empty
  Headers headers;    // names in lower case
  std::string body;
  std::string header(std::string_view lowerName) const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
};

using Handler = std::function<Reply(const Request&)>;

// Deterministic pseudo-random bytes, the same for the same size and seed.
std::string generatedContent(int64_t size, uint64_t seed = 1);

class Upstream {
 public:
  Upstream();
  ~Upstream();  // stops the server
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // Listens on 127.0.0.1 (port 0 picks a free one) and serves in the background.
  Status start(int port = 0);
  void stop();
  int port() const;
  // "http://127.0.0.1:PORT" followed by the path.
  std::string url(std::string_view path = "") const;

  // Routes. A request is answered by the first that applies: a handler for its
  // exact path, content put at its exact path, a redirect, a prefix handler,
  // then the folder with the longest matching URL prefix. Anything else is a 404.
  void handle(std::string path, Handler h);
  // A handler for every path under a prefix (longest prefix wins), asked
  // after the exact routes above and before folders.
  void handlePrefix(std::string pathPrefix, Handler h);
  void put(std::string path, std::string body);
  void putGenerated(std::string path, int64_t size, uint64_t seed = 1);
  void redirect(std::string path, std::string location, int status = 302);
  void serveDir(std::string urlPrefix, std::string dir);

  // Faults by path prefix; the longest matching prefix wins ("/" covers all).
  void fault(std::string pathPrefix, Fault f);
  void clearFaults();
  // A cap on the body bytes per second of all answers together; 0 = none.
  void setBandwidth(int64_t bytesPerSecond);

  // Requests seen per path (without the query), whatever their answer.
  int64_t hits(std::string_view path) const;
  int64_t totalHits() const;
  // Waits until the path has seen `count` requests; false when `limit`
  // passed first (the test has failed then, and must not hang).
  bool awaitHits(std::string_view path, int64_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Connections accepted, and the most answers that were in progress at once.
  int64_t connections() const;
  int64_t maxInFlight() const;
  void resetHits();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::fake
