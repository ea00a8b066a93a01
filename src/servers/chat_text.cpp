/*
 * Flattens a chat component, given as JSON, into one string with formatting codes. A plain string
 * is returned as it is; anything else is walked depth first, through arrays and "extra" children,
 * with each piece appended to one shared output. A component's codes come before its own text and
 * its children, and a reset follows them if it set any.
 */
#include "servers/chat_text.hpp"

#include <nlohmann/json.hpp>

namespace qv {

namespace {

constexpr int kMaxDepth = 16;
// Tested on entry to walk, so it stops further pieces rather than cutting the text at exactly this
// length.
constexpr size_t kMaxText = 4096;

bool isHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool flag(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::string stringMember(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text "Hi" with colour gold and bold set comes out as "§6§lHi§r".
void walk(const nlohmann::json& c, int depth, std::string& out) {
  if (depth > kMaxDepth || out.size() > kMaxText) return;
  if (c.is_string()) {
    out += c.get_ref<const std::string&>();
  } else if (c.is_array()) {
    for (const auto& e : c) walk(e, depth + 1, out);
  } else if (c.is_object()) {
    std::string color = stringMember(c, "color");
    std::string code(colorCode(color));
    // A hex colour is kept whole, so "#ff8800" gives "§#ff8800"; any other name colorCode does not
    // know adds no code.
    if (color.size() == 7 && color[0] == '#' && isHex(std::string_view(color).substr(1))) code = color;
    bool formatted = !code.empty();
    if (!code.empty()) out += "§" + code;
    for (auto [name, letter] : {std::pair{"bold", "l"}, {"italic", "o"}, {"underlined", "n"}, {"strikethrough", "m"}}) {
      if (flag(c, name)) {
        out += std::string("§") + letter;
        formatted = true;
      }
    }
    std::string text = stringMember(c, "text");
    // The translation key itself is appended, untranslated, when the text is missing or empty.
    out += text.empty() ? stringMember(c, "translate") : text;
    if (auto extra = c.find("extra"); extra != c.end() && extra->is_array()) {
      for (const auto& e : *extra) walk(e, depth + 1, out);
    }
    if (formatted) out += "§r";
  }
}

}  // namespace

std::string_view colorCode(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
      {"black", "0"},     {"dark_blue", "1"},    {"dark_green", "2"}, {"dark_aqua", "3"},
      {"dark_red", "4"},  {"dark_purple", "5"},  {"gold", "6"},       {"gray", "7"},
      {"dark_gray", "8"}, {"blue", "9"},         {"green", "a"},      {"aqua", "b"},
      {"red", "c"},       {"light_purple", "d"}, {"yellow", "e"},     {"white", "f"},
  };
  for (auto [n, code] : kCodes) {
    if (n == name) return code;
  }
  return {};
}

std::string chatText(const nlohmann::json& component) {
  if (component.is_string()) return component.get<std::string>();
  std::string out;
  walk(component, 0, out);
  return out;
}

}  // namespace qv
