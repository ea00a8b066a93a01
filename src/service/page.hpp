#pragma once

#include <string>
#include <string_view>

namespace qv {

// The page with the theme put into its first <html lang="zh-CN"> tag as
// data-theme: "white" and "black" are taken as they are, anything else is "sakura".
std::string injectTheme(std::string_view html, std::string_view theme);

}  // namespace qv
