#pragma once

#include <string>
#include <string_view>

#include "service/http_message.hpp"

namespace qv {

// What the page may load: only its own origin; pictures also from data: and
// blob: URLs (canvases and dropped files). No inline script.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The page with the theme put into its first <html lang="zh-CN"> tag as
// data-theme: "white" and "black" are taken as they are, anything else is "sakura".
std::string injectTheme(std::string_view html, std::string_view theme);

// The page and its files from the embedded assets, never cached; the files
// answer byte ranges.
void servePage(const HttpRequest& req, HttpResponse& res, std::string_view theme);

}  // namespace qv
