#include "core/single_name.hpp"

#include <filesystem>

namespace qv {

bool isSingleName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // Only a drive prefix such as "C:" on Windows; never true for names without a separator on Linux.
  std::filesystem::path p(name);
  return !p.has_root_name() && !p.is_absolute();
}

}  // namespace qv
