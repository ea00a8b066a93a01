/*
 * Builds image bytes in memory for the media tests: stb encodes evenly filled PNG and JPEG
 * pictures, while the GIF is a header written by hand with no image data.
 */
#include "test_images.hpp"

#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace qv::testing {
namespace {

// stb may hand over its output in several pieces, so each is added to the string behind ctx.
void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
}

}  // namespace

std::string pngOf(int width, int height) {
  // Three bytes per pixel; the cast comes first so the product is computed in size_t.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, 0x80);
  std::string out;
  stbi_write_png_to_func(append, &out, width, height, 3, pixels.data(), width * 3);
  return out;
}

std::string jpegOf(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, 0x40);
  std::string out;
  stbi_write_jpg_to_func(append, &out, width, height, 3, pixels.data(), 90);
  return out;
}

std::string gifOf(int width, int height) {
  std::string out = "GIF89a";
  // GIF stores sizes low byte first: 300 becomes 0x2C, 0x01.
  out += static_cast<char>(width & 0xFF);
  out += static_cast<char>(width >> 8);
  out += static_cast<char>(height & 0xFF);
  out += static_cast<char>(height >> 8);
  out += std::string("\x00\x00\x00", 3);  // no global palette, background 0, no aspect
  out += ";";
  return out;
}

}  // namespace qv::testing
