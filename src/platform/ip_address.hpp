#pragma once
// Numeric IP addresses read the way the system reads them, in one 16-byte
// form: IPv4 addresses as IPv4-mapped IPv6 (::ffff:a.b.c.d).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::platform {

using IpBytes = std::array<uint8_t, 16>;

// A dotted-quad IPv4 or a textual IPv6 address (no brackets, no zone, no
// port); nothing for any other text.
std::optional<IpBytes> parseIpAddress(std::string_view text);

}  // namespace qv::platform
