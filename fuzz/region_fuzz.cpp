// Region files as a downloaded world brings them: every chunk that decodes
// becomes a chunk model, and asking that model about any column or block
// stays within its data.
#include "core/context.hpp"
#include "fuzz_support.hpp"
#include "worlds/region.hpp"

using namespace qv;

namespace {

void askEverywhere(const Chunk& c) {
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      if (auto y = c.top(x, z)) (void)c.block(x, *y, z);
      (void)c.block(x, c.minY, z);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file = fuzz::text(data, size);
  for (auto members : {ChunkMembers::All, ChunkMembers::Model}) {
    int visited = 0;
    Status s = readRegionBytes(
        Context::background(), file,
        [&](int x, int z, nbt::Compound& root) {
          FUZZ_CHECK(x >= 0 && x < 32 && z >= 0 && z < 32);
          ++visited;
          if (auto chunk = parseChunk(std::move(root))) askEverywhere(*chunk);
        },
        members);
    // Only a file too short for its header fails as a whole.
    FUZZ_CHECK(s.has_value() == (file.size() >= 8192));
    FUZZ_CHECK(visited <= 1024);
  }
  return 0;
}
