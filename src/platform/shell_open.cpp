#include "platform/shell_open.hpp"

#include <filesystem>

#include "platform/fs_path.hpp"

namespace qv::platform {

std::string openableTarget(const std::string& target) {
  if (target.starts_with("https://")) {
    // Blanks and control characters have no place in an address we made.
    for (unsigned char c : target) {
      if (c <= 0x20 || c == 0x7F) return {};
    }
    return target.size() > 8 ? target : std::string();
  }
  if (target.empty() || target.find('\0') != std::string::npos) return {};
  std::error_code ec;
  if (!std::filesystem::exists(fs::toPath(target), ec)) return {};
  // Absolute, so the opener never mistakes a name for an option or an address.
  std::filesystem::path full = std::filesystem::absolute(fs::toPath(target), ec);
  if (ec) return {};
  return fs::toUtf8(full);
}

}  // namespace qv::platform
