// Skin pictures from an upload or another player: a skin the check accepts
// has a PNG header (as the upload's type detection reads it too) with one of
// the allowed layouts. The check reads the header only; damage in later
// chunks is left to the picture's readers.
#include "fuzz_support.hpp"
#include "media/image_type.hpp"
#include "skins/skins.hpp"

using namespace qv;

namespace {

uint32_t be32(std::string_view s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view png = fuzz::text(data, size);
  auto type = ImageType(png);
  Status s = ValidateSkin(png);
  if (!s) {
    FUZZ_CHECK(!s.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(!type || *type == "image/png");
  FUZZ_CHECK(png.starts_with("\x89PNG\r\n\x1a\n") && png.substr(12, 4) == "IHDR");
  uint32_t w = be32(png, 16), h = be32(png, 20);
  FUZZ_CHECK(w >= 64 && w <= 1024 && w % 64 == 0 && (h == w || 2 * uint64_t{h} == w));
  return 0;
}
