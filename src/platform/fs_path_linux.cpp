#include "platform/fs_path.hpp"

namespace qv::fs {

// Names are bytes on both sides.
std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(utf8); }
std::string toUtf8(const std::filesystem::path& p) { return p.native(); }

}  // namespace qv::fs
