#pragma once
// A chat component (the server's description) as text with the game's
// section-sign formatting codes, which the page colours itself.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qv {

std::string chatText(const nlohmann::json& component);

// The formatting code of a colour name ("gold" → "6"), or empty.
std::string_view colorCode(std::string_view name);

}  // namespace qv
