/*
 * Writes, parses and reads JSON without throwing on malformed text or wrong types. Encoding
 * escapes the dumped text in a second pass. The typed readers look a member up through
 * findMember() and treat an absent or null one as success, so the caller's preset value stands as
 * the default.
 */
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <limits>

namespace qv {

std::string encodeJSON(const json& value, int indent) {
  // ASCII-only output is off, so the two separators reach the scan below as raw UTF-8 bytes.
  std::string raw = value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + raw.size() / 16);
  // These bytes only ever occur inside strings in JSON text, so a plain scan is exact.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\xE2':
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; other characters starting with E2 pass
        // through byte by byte.
        if (i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
          out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

json parseJSON(std::string_view text) {
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

namespace {
bool equalsFold(std::string_view a, std::string_view b) { return text::equalsIgnoreCase(a, b); }
}  // namespace

const json* findMember(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) {
      found = &it.value();
      break;
    }
    // No break here, so a later match replaces this one and an exact key further on can still win.
    if (equalsFold(it.key(), name)) found = &it.value();
  }
  // A null under the exact key hides case variants too: {"A":null,"a":1} has no member "A".
  if (found && found->is_null()) return nullptr;
  return found;
}

bool readString(const json& object, std::string_view name, std::string& out) {
  const json* v = findMember(object, name);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

bool readBool(const json& object, std::string_view name, bool& out) {
  const json* v = findMember(object, name);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool readInt(const json& object, std::string_view name, long long& out) {
  const json* v = findMember(object, name);
  if (!v) return true;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<long long>();
    return true;
  }
  // The parser stores non-negative numbers as unsigned, so they need a range check before the
  // cast.
  if (v->is_number_unsigned()) {
    auto u = v->get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
    out = static_cast<long long>(u);
    return true;
  }
  return false;
}

bool readInt(const json& object, std::string_view name, int& out) {
  // Starting from out keeps its value when the member is absent; 3000000000 is read into wide but
  // refused as an int.
  long long wide = out;
  if (!readInt(object, name, wide)) return false;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(wide);
  return true;
}

bool readStrings(const json& object, std::string_view name, std::vector<std::string>& out) {
  const json* v = findMember(object, name);
  if (!v) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> list;
  bool ok = true;
  for (const auto& item : *v) {
    if (item.is_string()) {
      list.push_back(item.get<std::string>());
    } else {
      list.emplace_back();  // a wrong element keeps its place, empty
      ok = false;
    }
  }
  // Assigned even after a wrong element: ["a",5] yields {"a",""} and returns false.
  out = std::move(list);
  return ok;
}

}  // namespace qv
