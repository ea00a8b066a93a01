/*
 * Answers requests for the page and its files out of the embedded assets. The root path gets the
 * HTML with the theme inserted and a security policy computed from its style blocks; other paths
 * are looked up as assets, typed by extension and passed through the byte range step.
 */
#include "service/page.hpp"

#include "platform/crypto.hpp"
#include "service/byte_ranges.hpp"
#include "web_assets.hpp"

namespace qv {

namespace {

// Only the text after the last dot counts and case matters: "a.min.js" is JavaScript, while
// "A.PNG" or a name without a dot is sent as plain bytes.
std::string contentTypeFor(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

// Expects an even number of hex digits, as a digest has; a last unpaired digit would be ignored,
// and std::stoi throws on a pair that does not start with a hex digit.
std::string hexToBytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace

std::string pagePolicy(std::string_view html) {
  std::string styles = "'self'";
  constexpr std::string_view kOpen = "<style>", kClose = "</style>";
  for (size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, at)) {
    at += kOpen.size();
    size_t end = html.find(kClose, at);
    if (end == std::string_view::npos) break;
    // A policy hash is the base64 of the raw digest, not of its hex text, hence the conversion. It
    // must cover exactly the bytes between the tags, whitespace included, or the browser rejects
    // the block.
    std::string digest = hexToBytes(crypto::sha256Hex(html.substr(at, end - at)));
    styles += " 'sha256-" + crypto::base64Encode(digest) + "'";
    at = end + kClose.size();
  }
  return "default-src 'self'; style-src " + styles +
         "; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

std::string injectTheme(std::string_view html, std::string_view theme) {
  std::string_view name = (theme == "white" || theme == "black") ? theme : "sakura";
  constexpr std::string_view kTag = "<html lang=\"zh-CN\">";
  std::string out(html);
  auto at = out.find(kTag);
  if (at == std::string::npos) return out;
  // The offset stops one short of the tag's length, so the attribute lands just before the closing
  // ">".
  out.insert(at + kTag.size() - 1, " data-theme=\"" + std::string(name) + "\"");
  return out;
}

void servePage(const HttpRequest& req, HttpResponse& res, std::string_view theme) {
  res.set("Cache-Control", "no-store");
  if (req.path == "/" || req.path == "/index.html") {
    auto html = web::asset("index.html");
    if (!html) {
      res.status = 404;
      return;
    }
    // The page is fixed at build time, so its policy is worked out once.
    static const std::string policy = pagePolicy(*html);
    res.set("Content-Security-Policy", policy);
    // The theme changes only the html tag, so the hashes taken from the unthemed page still match
    // its style blocks.
    res.content(injectTheme(*html, theme), "text/html; charset=utf-8");
    return;
  }
  std::string rel = req.path.substr(1);
  // A path with ".." anywhere in it is answered as not found without a lookup.
  auto file = rel.find("..") == std::string::npos ? web::asset(rel) : std::nullopt;
  if (!file) return setPlain(res, 404, "404 page not found\n");
  res.content(std::string(*file), contentTypeFor(rel));
  applyByteRanges(req, res);
}

}  // namespace qv
