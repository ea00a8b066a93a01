#pragma once
// The HTTP server under the service: an event-driven library with one thread
// of its own for every connection together, a small pool of workers for slow
// handlers (the connection waits set aside meanwhile), and bounds on
// everything a client sends before any route is chosen. The library's header
// stays inside the .cpp file.

#include <cstddef>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "service/http_message.hpp"

namespace qv {

struct HttpLimits {
  size_t requestLine = 8 << 10;     // method, target and version
  size_t headerSection = 64 << 10;  // every header line together
  unsigned connections = 4096;      // open at once, idle ones included
  unsigned idleSeconds = 60;        // a connection with no traffic for this long is closed
  int workers = 16;
};

class HttpEngine {
 public:
  // Every request's context derives from `parent` (and ends with it).
  HttpEngine(HttpRouter router, const Context& parent, HttpLimits limits = {});
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Listens on a numeric IPv4 host and port (0 picks a free one) and returns
  // the bound port.
  Result<int> start(const std::string& host, int port);
  // Ends every request's context, lets the workers finish, closes all
  // connections. Called by the destructor too.
  void stop();

  // Connections set aside right now (slow handlers, quiet event streams).
  size_t setAside() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
