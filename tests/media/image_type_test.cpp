/*
 * Runs ImageType over small headers and checks the media type or the error text it returns. PNG,
 * JPEG and GIF need at least 16 pixels on both sides, while WebP is accepted without a size check.
 */
#include "media/image_type.hpp"

#include <gtest/gtest.h>

#include "test_images.hpp"

namespace qv {
namespace {

using testing::gifOf;
using testing::jpegOf;
using testing::pngOf;

TEST(ImageTypeTest, AcceptsKnownPicturesOfSixteenPixelsOrMore) {
  const std::string typeMsg = "请选择 PNG、JPG、GIF 或 WebP 图片";
  const std::string smallMsg = "图片太小了";
  // The length is given because the literal contains zero bytes, which would otherwise end it
  // after five characters.
  std::string webp = std::string("RIFF\x04\x00\x00\x00WEBPVP8 ", 16);
  std::string png = pngOf(16, 16);
  struct Case {
    const char* what;
    std::string bytes;
    const std::string expected;  // media type, or the error text
  } cases[] = {
      {"png 16x16", png, "image/png"},
      {"png 15x400", pngOf(15, 400), smallMsg},
      {"png 400x15", pngOf(400, 15), smallMsg},
      {"jpeg 64x16", jpegOf(64, 16), "image/jpeg"},
      {"jpeg 8x8", jpegOf(8, 8), smallMsg},
      {"gif 16x300", gifOf(16, 300), "image/gif"},
      {"gif 1x1", gifOf(1, 1), smallMsg},
      {"webp, no size check", webp, "image/webp"},
      {"webp header of only 12 bytes", webp.substr(0, 12), typeMsg},
      {"RIFF that is not WebP", std::string("RIFF\x04\x00\x00\x00WAVEfmt ", 16), typeMsg},
      {"bmp",
       std::string("BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x20\x00\x00"
                   "\x00\x20\x00\x00\x00",
                   26),
       typeMsg},
      {"png cut inside its header", png.substr(0, 20), typeMsg},
      {"empty", "", typeMsg},
      {"text", "hello, this is not a picture at all", typeMsg},
  };
  for (const auto& c : cases) {
    auto got = ImageType(c.bytes);
    // Folds both outcomes into one string, so a case can expect either a type or an error message.
    EXPECT_EQ(got ? *got : got.error().text(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qv
