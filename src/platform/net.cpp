/*
 * Splits an address into host and port by its brackets and colons alone; the port stays text, and
 * either part may be empty.
 */
#include "platform/net.hpp"

namespace qv::platform {

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view addr) {
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') return std::nullopt;
    std::string_view port = addr.substr(close + 2);
    if (port.find(':') != std::string_view::npos) return std::nullopt;
    // For "[::1]:80" close is 4, so the host is the three characters from index 1, and the port is
    // "80".
    return std::pair{std::string(addr.substr(1, close - 1)), std::string(port)};
  }
  size_t colon = addr.find(':');
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

}  // namespace qv::platform
