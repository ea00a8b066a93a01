// Skin pictures from an upload or another player: a skin the check accepts
// has a PNG header (as the upload's type detection reads it too) with one of
// the allowed layouts, and decodes whole, at that size, in a plain reader.
#include <png.h>
#include <zlib.h>

#include <vector>

#include "fuzz_support.hpp"
#include "media/image_type.hpp"
#include "skins/skins.hpp"

using namespace qv;

namespace {

uint32_t be32(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

// libpng's simplified reader, which handles its own errors: it must give the
// pixels of every picture the check lets through.
bool plainReaderDecodes(std::string_view png, uint32_t w, uint32_t h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  if (image.width != w || image.height != h) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// The input with every whole chunk's checksum made right, so that changes
// inside chunks reach the decoder instead of stopping at the checksum.
std::string withRightChecksums(std::string png) {
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len = be32(png, at);
    if (len > png.size() - at - 12) break;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
    for (int i = 0; i < 4; ++i) png[at + 8 + len + i] = char(crc >> (24 - 8 * i));
    at += 12 + len;
  }
  return png;
}

void check(std::string_view png) {
  auto type = ImageType(png);
  Status s = ValidateSkin(png);
  if (!s) {
    FUZZ_CHECK(!s.error().text().empty());
    return;
  }
  FUZZ_CHECK(!type || *type == "image/png");
  FUZZ_CHECK(png.starts_with("\x89PNG\r\n\x1a\n") && png.substr(12, 4) == "IHDR");
  uint32_t w = be32(png, 16), h = be32(png, 20);
  FUZZ_CHECK(w >= 64 && w <= 1024 && w % 64 == 0 && (h == w || 2 * uint64_t{h} == w));
  FUZZ_CHECK(plainReaderDecodes(png, w, h));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view png = fuzz::text(data, size);
  check(png);
  if (png.size() > 8) check(withRightChecksums(std::string(png)));
  return 0;
}
