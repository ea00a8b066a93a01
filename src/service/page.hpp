#pragma once

#include <string>
#include <string_view>

#include "service/http_message.hpp"

namespace qv {

// The Content-Security-Policy of a page: only its own origin; pictures also
// from data: and blob: URLs (canvases and skins). No inline script and no
// style attribute; the page's own <style> blocks (its sheets are put inline
// for a quicker first paint) are allowed by their SHA-256 hashes.
std::string pagePolicy(std::string_view html);

// The page with the theme put into its first <html lang="zh-CN"> tag as
// data-theme: "white" and "black" are taken as they are, anything else is "sakura".
std::string injectTheme(std::string_view html, std::string_view theme);

// The page and its files from the embedded assets, never cached; the files
// answer byte ranges.
void servePage(const HttpRequest& req, HttpResponse& res, std::string_view theme);

}  // namespace qv
