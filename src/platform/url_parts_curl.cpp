#include <curl/curl.h>

#include "platform/url_parts.hpp"

namespace qv::http {

namespace {

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parseURL(std::string_view url) {
  // The parser wants a terminated string; an embedded NUL would cut the URL
  // short, so such a text is no URL at all.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(url);
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    auto scheme = part(u, CURLUPART_SCHEME);
    auto host = part(u, CURLUPART_HOST);
    if (scheme && host) {
      out =
          UrlParts{*scheme, *host, part(u, CURLUPART_PORT).value_or(""),
                   part(u, CURLUPART_USER).has_value() || part(u, CURLUPART_PASSWORD).has_value() ||
                       part(u, CURLUPART_OPTIONS).has_value()};
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> resolveURL(std::string_view base, std::string_view ref) {
  if (base.find('\0') != std::string_view::npos || ref.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string b(base), r(ref);
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  // Setting a URL on a handle that holds one resolves it as a relative
  // reference, the way a redirect is followed.
  if (curl_url_set(u, CURLUPART_URL, b.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, r.c_str(), 0) == CURLUE_OK) {
    out = part(u, CURLUPART_URL);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace qv::http
