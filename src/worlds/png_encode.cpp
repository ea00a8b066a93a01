/*
 * Turns an RGBA image into PNG bytes held in a string. libpng pushes its output through
 * appendBytes, and its errors come back as a jump to the setjmp in encodePng, which frees both
 * structs and returns a failure.
 */
#include <png.h>

#include <csetjmp>

#include "worlds/map_render.hpp"

namespace qv {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), len);
}

void noFlush(png_structp) {}

}  // namespace

Result<std::string> encodePng(const Image& image) {
  // Rows are read straight from the buffer at width × 4 bytes each, so the size must match
  // exactly: 16 × 16 needs 1024.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return fail("图片尺寸不对");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return fail("PNG 编码失败");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("PNG 编码失败");
  }
  std::string out;
  // Must run before the writing calls below, which jump here on error. Both structs and the string
  // already exist by then, so the jump skips no construction.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("PNG 编码失败");
  }
  png_set_write_fn(png, &out, appendBytes, noFlush);
  // Level 1 is zlib's fastest: larger output for less time.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.pixel(0, y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace qv
