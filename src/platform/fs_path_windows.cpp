#include "platform/fs_path.hpp"

#include "platform/wide_text_windows.hpp"

namespace qv::fs {

// A wide string is the native form, so the path takes it as it is.
std::filesystem::path toPath(std::string_view utf8) {
  return std::filesystem::path(platform::widen(std::string(utf8)));
}
std::string toUtf8(const std::filesystem::path& p) { return platform::narrow(p.c_str()); }

}  // namespace qv::fs
