/*
 * Writes the theme as an attribute into the page's opening html tag and returns the page unchanged
 * when that exact tag isn't found.
 */
#include "service/page.hpp"

namespace qv {

std::string injectTheme(std::string_view html, std::string_view theme) {
  // Only three fixed words can reach the markup, so `theme` needs no escaping.
  std::string_view name = (theme == "white" || theme == "black") ? theme : "sakura";
  constexpr std::string_view tag = "<html lang=\"zh-CN\">";
  std::string out(html);
  auto at = out.find(tag);
  if (at == std::string::npos) return out;
  // The `- 1` steps back over the closing ">", which puts the attribute inside the tag.
  out.insert(at + tag.size() - 1, " data-theme=\"" + std::string(name) + "\"");
  return out;
}

}  // namespace qv
