#pragma once
// Taking a URL apart with the same parser the HTTP client uses, so a rule that
// judges a URL by its host judges the host the request would really go to.

#include <optional>
#include <string>
#include <string_view>

namespace qv::http {

struct UrlParts {
  std::string scheme;  // lower case, as the parser normalises it
  std::string host;    // without user info and port
  std::string port;    // as written; empty when the URL names none
  bool userInfo = false;
};

// Nothing when the text is not an absolute URL.
std::optional<UrlParts> parseURL(std::string_view url);

// The absolute URL a reference (such as a Location header, possibly
// relative) names when it is met at `base`; nothing when it names none.
std::optional<std::string> resolveURL(std::string_view base, std::string_view ref);

}  // namespace qv::http
