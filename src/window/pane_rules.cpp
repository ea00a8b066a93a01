/*
 * Decides which panes exist, which addresses they may show, and how requests and reports are put
 * into a safe form. Lookups read one constant table, and the parsing and checking functions keep
 * no state. paneReportScript sends a pane's address and title to qvPaneLoc, while paneLocScript
 * builds the call that passes such a report to onPaneLoc. Clearing a profile takes two steps
 * linked only by a marker file on disk: one call leaves it, a later one acts on it.
 */
#include "window/pane_rules.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "platform/fs_path.hpp"

namespace qv::window {

namespace {

// "https://zh.minecraft.wiki" -> "zh.minecraft.wiki"
std::string hostOfBase(std::string_view base) {
  // A path or port in the base would stay in the result, and such an entry could never equal a
  // checked host.
  auto at = base.find("://");
  return std::string(at == std::string_view::npos ? base : base.substr(at + 3));
}

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string jsonString(std::string_view s) {
  // Invalid UTF-8 from a page title is replaced rather than failing the call.
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

const std::vector<PaneSpec>& paneTable() {
  static const std::vector<PaneSpec> table{{
      "wiki",
      dl::url(dl::Endpoint::MinecraftWikiZh, "/"),
      {hostOfBase(dl::base(dl::Endpoint::MinecraftWikiZh)),
       hostOfBase(dl::base(dl::Endpoint::MinecraftWiki))},
  }};
  return table;
}

const PaneSpec* findPane(std::string_view name) {
  for (const auto& p : paneTable()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

bool paneAddressAllowed(std::string_view url, std::span<const std::string> hosts) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || text::asciiLower(url.substr(0, kScheme.size())) != kScheme)
    return false;
  std::string_view rest = url.substr(kScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  // In "user:pw@host" the text after the first colon is not all digits, so it is refused;
  // "user@host" fails later in hostChar.
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    host = authority.substr(0, colon);
  }
  std::string h = text::asciiLower(host);
  if (h.empty() || !std::all_of(h.begin(), h.end(), hostChar)) return false;
  // Characters a browser treats as separators or strips would let the engine
  // load a host other than the one checked here.
  if (url.find_first_of("\\ \t\r\n") != std::string_view::npos) return false;
  for (const std::string& entry : hosts) {
    std::string e = text::asciiLower(entry);
    if (h == e) return true;
    // The dot keeps "notminecraft.wiki" from passing as a subdomain of "minecraft.wiki".
    if (h.size() > e.size() + 1 && h.ends_with(e) && h[h.size() - e.size() - 1] == '.') return true;
  }
  return false;
}

PaneOp parsePaneOp(std::string_view op) {
  if (op == "show") return PaneOp::Show;
  if (op == "hide") return PaneOp::Hide;
  if (op == "nav") return PaneOp::Nav;
  if (op == "back") return PaneOp::Back;
  if (op == "fwd") return PaneOp::Forward;
  if (op == "reload") return PaneOp::Reload;
  if (op == "clear") return PaneOp::Clear;
  return PaneOp::Ignore;
}

PaneRect cutRect(double x, double y, double w, double h) {
  auto cut = [](double v) {
    // NaN would pass through the clamp, and converting it to int is undefined.
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -1e6, 1e6);
    return static_cast<int>(std::trunc(v));
  };
  // Positions may be negative, sizes may not: -3.7 gives -3 as x but 0 as a width.
  return {cut(x), cut(y), std::max(0, cut(w)), std::max(0, cut(h))};
}

std::string paneLocScript(std::string_view name, std::string_view url, std::string_view title) {
  return fmt::format("window.onPaneLoc && onPaneLoc({},{},{})", jsonString(name), jsonString(url),
                     jsonString(title));
}

std::string_view paneReportScript() {
  // A page restored from the back-forward cache (after "back") is not parsed
  // again, so it reports when it is shown.
  return R"js(addEventListener("DOMContentLoaded", () => { try { qvPaneLoc(location.href, document.title) } catch (e) {} });
addEventListener("pageshow", (e) => { if (e.persisted) try { qvPaneLoc(location.href, document.title) } catch (x) {} });)js";
}

// Errors are dropped, so on failure there may simply be no marker.
void markProfileForClearing(const std::string& profileDir) {
  std::error_code ec;
  std::filesystem::create_directories(fs::toPath(profileDir), ec);
  std::string marker = profileDir + "/.clear";
  std::ofstream(marker, std::ios::binary | std::ios::trunc);
  std::filesystem::permissions(fs::toPath(marker), std::filesystem::perms(0644), ec);
}

bool clearProfileIfMarked(const std::string& profileDir) {
  std::error_code ec;
  if (!std::filesystem::exists(fs::toPath(profileDir + "/.clear"), ec)) return false;
  // On failure remove_all returns the largest count, which is above zero, so ec must be checked
  // too.
  return std::filesystem::remove_all(fs::toPath(profileDir), ec) > 0 && !ec;
}

std::string originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return "";
  auto end = url.find_first_of("/?#", scheme + 3);
  std::string_view origin = url.substr(0, end);
  if (origin.size() == scheme + 3) return "";
  return text::asciiLower(origin);
}

}  // namespace qv::window
