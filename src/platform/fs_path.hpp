#pragma once
// The launcher's paths are UTF-8 text; std::filesystem::path is the system's
// form (bytes on Linux, UTF-16 on Windows). libstdc++ on Windows turns a
// narrow string into UTF-16 byte by byte and a wide name back through the C
// runtime's locale, not as UTF-8, so every path built from our text, and
// every name read back from one, goes through these two. Neither throws
// (libstdc++'s own UTF-8 forms do on a bad sequence): on Windows what is not
// valid UTF-8 or UTF-16 becomes U+FFFD, as in the file routines of fs.hpp;
// on Linux names stay the bytes they are.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::fs {

std::filesystem::path toPath(std::string_view utf8);
std::string toUtf8(const std::filesystem::path& p);

}  // namespace qv::fs
