/*
 * Judges from its text whether a host is public. The input is sorted into bracketed IPv6, dotted
 * IPv4 or a name; addresses are tested against non-public ranges, with IPv4 embedded in IPv6
 * passed to the IPv4 check, and names are judged by spelling.
 */
#include "platform/public_host.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "platform/ip_address.hpp"

namespace qv::platform {

namespace {

bool publicV4(const uint8_t* a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return false;  // this network, private, loopback
  // The mask keeps the top two bits: 100.64 to 100.127 is refused, 100.128 passes.
  if (a[0] == 100 && (a[1] & 0xc0) == 64) return false;      // 100.64/10, shared
  if (a[0] == 169 && a[1] == 254) return false;              // link-local
  if (a[0] == 172 && (a[1] & 0xf0) == 16) return false;      // 172.16/12
  if (a[0] == 192 && a[1] == 168) return false;              // 192.168/16
  return true;
}

bool publicV6(const IpBytes& a) {
  auto zeros = [&](int from, int to) {
    return std::all_of(a.begin() + from, a.begin() + to, [](uint8_t b) { return b == 0; });
  };
  // IPv4-mapped (::ffff:0:0/96) and IPv4-compatible (::/96, which holds :: and ::1).
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) return publicV4(a.data() + 12);
  // Must follow the mapped test, whose bytes 10 and 11 are 0xff.
  if (zeros(0, 12)) return false;
  // NAT64 (64:ff9b::/96) reaches the embedded IPv4 address.
  if (a[0] == 0 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zeros(4, 12)) {
    return publicV4(a.data() + 12);
  }
  if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7, unique local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10, link-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;  // fec0::/10, old site-local
  return true;
}

}  // namespace

bool isPublicHost(std::string_view host) {
  std::string h = text::asciiLower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
    // A zone is cut off before parsing: "fe80::1%eth0" becomes "fe80::1".
    if (auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);
    auto a = parseIpAddress(h);
    return a && h.find(':') != std::string::npos && publicV6(*a);
  }
  while (!h.empty() && h.back() == '.') h.pop_back();
  // Trailing dots are already gone, so "localhost." is caught too, and a host of dots alone is
  // empty.
  if (h.empty() || h == "localhost" || h.ends_with(".localhost")) return false;
  if (h.find(':') == std::string::npos) {
    // IPv4 occupies the last four of the sixteen bytes.
    if (auto a = parseIpAddress(h)) return publicV4(a->data() + 12);
  }
  size_t dot = h.rfind('.');
  std::string_view last = std::string_view(h).substr(dot == std::string::npos ? 0 : dot + 1);
  // Only the first character counts: "1.2.x" passes this test, "1.2.3x" does not.
  if (!last.empty() && std::isdigit(static_cast<unsigned char>(last.front()))) return false;
  return h.find(':') == std::string::npos;  // an unbracketed IPv6 address is no name
}

}  // namespace qv::platform
