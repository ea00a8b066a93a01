#include "media/image_type.hpp"

#include <climits>

// Only the header readers of the three formats we accept are compiled in.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace qv {
namespace {

constexpr int kMinSide = 16;

// The format stb just read a header of; its signature was checked by stb.
const char* formatName(std::string_view b) {
  if (b.starts_with("\x89PNG")) return "png";
  if (b.starts_with("GIF8")) return "gif";
  return "jpeg";
}

}  // namespace

Result<std::string> ImageType(std::string_view bytes) {
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return std::string("image/webp");
  int width = 0, height = 0, channels = 0;
  // Headers sit at the front; a picture beyond INT_MAX bytes is read only that far.
  int len = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), len, &width, &height,
                             &channels)) {
    return fail("请选择 PNG、JPG、GIF 或 WebP 图片");
  }
  if (width < kMinSide || height < kMinSide) return fail("图片太小了");
  return std::string("image/") + formatName(bytes);
}

}  // namespace qv
