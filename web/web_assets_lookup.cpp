#include "web_assets.hpp"

#include <cstddef>

namespace qv::web {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};
// Defined in the generated web_assets.cpp.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedCount;

std::optional<std::string_view> asset(std::string_view path) {
  for (std::size_t i = 0; i < kEmbeddedCount; ++i) {
    if (path == kEmbeddedFiles[i].path) {
      return std::string_view(reinterpret_cast<const char*>(kEmbeddedFiles[i].data),
                              kEmbeddedFiles[i].size);
    }
  }
  return std::nullopt;
}

}  // namespace qv::web
