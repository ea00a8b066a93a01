#include "skins/png_decode_check.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace qv {

namespace {

struct Source {
  const unsigned char* at;
  size_t left;
};

void readSource(png_structp png, png_bytep out, size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (n > src->left) png_error(png, "truncated");
  std::memcpy(out, src->at, n);
  src->at += n;
  src->left -= n;
}

// Errors jump back to the check without printing; warnings (such as an
// unusual colour profile) do not make a picture undecodable.
[[noreturn]] void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignoreWarning(png_structp, png_const_charp) {}

// Text and profile chunks are inflated in memory; a skin needs neither to be large.
constexpr png_alloc_size_t kMaxChunkBytes = 1 << 20;

}  // namespace

// libpng reports errors with longjmp: nothing in this frame has a destructor,
// and `row`, set after setjmp, is volatile so the error path frees it.
bool pngDecodes(std::string_view png, uint32_t maxSide) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, ignoreWarning);
  if (!p) return false;
  png_infop info = png_create_info_struct(p);
  if (!info) {
    png_destroy_read_struct(&p, nullptr, nullptr);
    return false;
  }
  Source src{reinterpret_cast<const unsigned char*>(png.data()), png.size()};
  png_bytep volatile row = nullptr;
  if (setjmp(png_jmpbuf(p))) {
    png_free(p, row);
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &src, readSource);
  // A damaged chunk of any kind means a damaged file, not one to store.
  png_set_crc_action(p, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_user_limits(p, maxSide, maxSide);
  png_set_chunk_malloc_max(p, kMaxChunkBytes);
  png_set_chunk_cache_max(p, 64);
  png_read_info(p, info);
  int passes = png_set_interlace_handling(p);
  png_read_update_info(p, info);
  png_uint_32 height = png_get_image_height(p, info);
  row = static_cast<png_bytep>(png_malloc(p, png_get_rowbytes(p, info)));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(p, row, nullptr);
  }
  // The chunks after the pixels, up to the end chunk, are read and checked too.
  png_read_end(p, nullptr);
  png_free(p, row);
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

}  // namespace qv
