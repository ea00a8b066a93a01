#pragma once
// JSON text as the launcher writes it everywhere: the characters < > & and the
// line and paragraph separators U+2028/U+2029 are written as \u escapes (so a
// document can be embedded in a page safely), and invalid UTF-8 is replaced by
// U+FFFD instead of failing. Include only from .cpp files.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv {

using json = nlohmann::ordered_json;

// indent < 0 gives the compact form.
std::string encodeJSON(const json& value, int indent = -1);

// Parses without throwing; a discarded value means "not JSON".
json parseJSON(std::string_view text);

// Member lookup the way the launcher decodes records: an exact key first, then
// the last key that matches ignoring ASCII letter case. Null counts as absent.
const json* findMember(const json& object, std::string_view name);

// Overlay readers: assign to `out` only when the member exists and has the
// right type; a wrong type leaves `out` as it was and returns false.
bool readString(const json& object, std::string_view name, std::string& out);
bool readBool(const json& object, std::string_view name, bool& out);
bool readInt(const json& object, std::string_view name, long long& out);
bool readInt(const json& object, std::string_view name, int& out);
bool readStrings(const json& object, std::string_view name, std::vector<std::string>& out);

}  // namespace qv
