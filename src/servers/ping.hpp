#pragma once
// The server list ping: resolve the address (with the game's SRV records),
// ask for the status, time a ping, and report every failure as a short
// Chinese reason inside the result.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"

namespace qv {

struct ServerStatus {
  bool Online = false;
  std::string MOTD;  // with § codes
  std::string Version;
  int64_t Protocol = 0;
  int64_t Players = 0;
  int64_t Max = 0;
  std::vector<std::string> Sample;  // at most 12 names
  std::string Favicon;              // a PNG data URL
  int64_t Ping = 0;                 // milliseconds, at least 1 when online
  std::string Error;
  std::string Resolved;  // host:port dialled, the host bracketed when it holds ":"
  int64_t CheckedAt = 0;
};

void to_json(nlohmann::ordered_json& out, const ServerStatus& s);

struct PingOptions {
  // Replaces the system's DNS servers for the SRV lookup ("127.0.0.1:5353").
  std::string nameserver;
};

// Host and port to dial: an explicit port wins; else an IP address on 25565;
// else the name's "_minecraft._tcp" SRV record (2 s at most); else 25565.
std::pair<std::string, uint16_t> resolveServer(const Context& ctx, const std::string& addr,
                                               const PingOptions& opts = {});

namespace platform {
class TcpConn;
}
// The status exchange over a connection already made: handshake and status
// request out, the status answer in, then a timed ping. Fills `st` (Online,
// the answer's facts and Ping, or Error).
void exchangeStatus(platform::TcpConn& conn, const std::string& host, uint16_t port,
                    ServerStatus& st);

// Never fails: an unreachable or odd server is reported in `Error`. Bounded
// to 5 s.
ServerStatus PingServer(const Context& ctx, const std::string& addr, const PingOptions& opts = {});

}  // namespace qv
