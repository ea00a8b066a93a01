#pragma once
// Plain TCP connections with deadlines, address parsing and DNS service
// records, for the server status ping. (HTTP goes through http_client.hpp.)

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::platform {

// Whether the text is an IPv4 or IPv6 address (no brackets, no port).
bool isIpAddress(std::string_view text);

// "host:port" and "[v6]:port" into their parts; nothing when there is no
// port part, or when a bare host holds more than one colon.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view addr);

// A connected TCP stream. Every operation ends by the context's deadline (a
// time-out error) or when the context is cancelled.
class TcpConn {
 public:
  // Connects to host (a name or an address) and port. A time-out is reported
  // with ErrorKind::Timeout.
  static Result<std::unique_ptr<TcpConn>> dial(const Context& ctx, const std::string& host,
                                               uint16_t port);

  virtual ~TcpConn() = default;
  virtual Status writeAll(std::string_view data) = 0;
  // Some bytes, or 0 at the end of the stream.
  virtual Result<size_t> read(char* buf, size_t len) = 0;
};

struct SrvRecord {
  std::string target;  // as the answer gives it, trailing dot included
  uint16_t port = 0;
  uint16_t priority = 0;
  uint16_t weight = 0;
};

// The SRV records of a name. `nameserver` ("127.0.0.1:5353") replaces the
// system's resolvers when not empty, so tests can answer from loopback.
Result<std::vector<SrvRecord>> lookupSrv(const std::string& name, std::chrono::milliseconds timeout,
                                         const std::string& nameserver = {});

}  // namespace qv::platform
