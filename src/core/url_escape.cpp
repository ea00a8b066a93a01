/*
 * Percent-encodes text byte by byte for use as one URL path segment.
 */
#include "core/url_escape.hpp"

namespace qv {

std::string escapePathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool dotsOnly = text == "." || text == "..";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so c >> 4 stays within 0 to 15 for bytes above 0x7F; "/" (0x2F) becomes "%2F".
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '~' || (c == '.' && !dotsOnly);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace qv
