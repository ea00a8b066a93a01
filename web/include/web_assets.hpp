#pragma once
// The page's files, compiled into the executable.

#include <optional>
#include <string_view>

namespace qv::web {

// The bytes of an embedded file by its path below web/ ("index.html",
// "img/logo.png"), or nothing.
std::optional<std::string_view> asset(std::string_view path);

}  // namespace qv::web
