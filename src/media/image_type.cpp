#include "media/image_type.hpp"

#include <climits>

// Only the header readers of the three formats we accept are compiled in.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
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

// A JPEG's size from its frame header, found by walking the markers. stb's
// header reader also builds the Huffman tables that come before the frame
// and reads past its arrays on a damaged table, so JPEGs are not given to it.
bool jpegSize(std::string_view b, int& width, int& height) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  size_t i = 2;
  while (i + 1 < b.size()) {
    if (byte(i) != 0xFF) return false;
    unsigned char m = byte(i + 1);
    i += 2;
    if (m == 0xFF) {  // fill byte: the marker follows
      --i;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // markers without a segment
    if (m == 0xD9 || m == 0xDA || i + 2 > b.size()) return false;  // no frame before the data
    size_t len = (size_t{byte(i)} << 8) | byte(i + 1);
    if (len < 2 || i + len > b.size()) return false;
    bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      if (len < 8) return false;
      height = (byte(i + 3) << 8) | byte(i + 4);
      width = (byte(i + 5) << 8) | byte(i + 6);
      return true;
    }
    i += len;
  }
  return false;
}

}  // namespace

Result<std::string> ImageType(std::string_view bytes) {
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return std::string("image/webp");
  int width = 0, height = 0, channels = 0;
  if (bytes.starts_with("\xFF\xD8")) {
    if (!jpegSize(bytes, width, height)) return fail("请选择 PNG、JPG、GIF 或 WebP 图片");
    if (width < kMinSide || height < kMinSide) return fail("图片太小了");
    return std::string("image/jpeg");
  }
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
