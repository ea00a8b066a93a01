#pragma once
// The HTTP side of the service: static page, RPC envelope, event stream.
// Kept apart so the HTTP library's header stays out of everything else.

#include <memory>
#include <string>

#include "core/error.hpp"

namespace qv {

class App;

class HttpServer {
 public:
  explicit HttpServer(App& app);
  ~HttpServer();
  // Binds "host:port" (port 0 picks a free one), serves in the background and
  // returns the bound "host:port".
  Result<std::string> start(const std::string& address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
