#pragma once
// The socket address a server listens on, built from a numeric host.

#include <array>
#include <optional>
#include <string>

namespace qv::platform {

// An opaque socket address (a sockaddr of `length` bytes).
struct SocketAddress {
  alignas(8) std::array<unsigned char, 128> bytes{};
  int length = 0;
  const void* data() const { return bytes.data(); }
};

// An IPv4 address in dotted form ("127.0.0.1") with a port; nothing for any
// other text.
std::optional<SocketAddress> ipv4Address(const std::string& host, int port);

}  // namespace qv::platform
