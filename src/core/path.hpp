#pragma once
// Path strings inside the launcher use "/" between components (every system we
// run on accepts it); these helpers never touch the disk.

#include <string>
#include <string_view>

namespace qv::path {

std::string join(std::string_view a, std::string_view b);
std::string parentOf(const std::string& path);
std::string baseName(const std::string& path);
// Lexical clean: no ".", no "..", no doubled or trailing slash.
std::string clean(std::string_view path);

}  // namespace qv::path
