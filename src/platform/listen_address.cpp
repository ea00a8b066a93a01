// The same on both systems: only where the socket types are declared differs.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

#include "platform/listen_address.hpp"

namespace qv::platform {

std::optional<SocketAddress> ipv4Address(const std::string& host, int port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &in.sin_addr) != 1)
    return std::nullopt;
  SocketAddress out;
  std::memcpy(out.bytes.data(), &in, sizeof in);
  out.length = sizeof in;
  return out;
}

}  // namespace qv::platform
