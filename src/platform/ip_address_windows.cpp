/*
 * Tries the text as IPv4 first, then as IPv6; the system's parser yields network-order bytes that
 * go straight into the 16-byte form.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/ip_address.hpp"

namespace qv::platform {

std::optional<IpBytes> parseIpAddress(std::string_view text) {
  std::string s(text);
  if (s.find('\0') != std::string::npos) return std::nullopt;
  IpBytes out{};
  IN_ADDR v4{};
  if (InetPtonA(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  IN6_ADDR v6{};
  if (InetPtonA(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

}  // namespace qv::platform
