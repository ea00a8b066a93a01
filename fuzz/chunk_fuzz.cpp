// One chunk's NBT (as a region holds it, uncompressed) through the chunk
// model: every block of every section and every column's height can be
// asked for, and the packed values read back lie inside their width.
#include "fuzz_support.hpp"
#include "worlds/region.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto root = nbt::decode(fuzz::text(data, size), nbt::Arrays::Keep);
  if (!root) return 0;
  auto chunk = parseChunk(*root);
  if (!chunk) return 0;
  for (const Section& s : chunk->sections) {
    FUZZ_CHECK(s.bits >= 1 && s.bits <= 64);
    for (int i = 0; i < 4096; ++i) {
      int idx = s.index(i);
      FUZZ_CHECK(idx >= -1 && idx < static_cast<int>(s.pal.size()));
      int64_t raw = unpack(s.data, s.bits, i, s.spanning);
      FUZZ_CHECK(raw >= -1 && (s.bits >= 63 || raw < (int64_t{1} << s.bits)));
    }
  }
  int lowY = chunk->lowSection * 16;
  int highY = lowY + static_cast<int>(chunk->sections.size()) * 16;
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      if (auto y = chunk->top(x, z)) (void)chunk->block(x, *y, z);
      (void)chunk->block(x, lowY, z);
      (void)chunk->block(x, highY - 1, z);
    }
  }
  return 0;
}
