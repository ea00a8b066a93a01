// NBT, plain or gzip-compressed as game files come: what the reader accepts
// writes out and reads back to the same tree, and skipping arrays never
// changes whether a file is accepted.
#include "files/nbt.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::text(data, size);
  std::string plain;
  if (in.size() >= 2 && in[0] == '\x1f' && in[1] == '\x8b') {
    auto inflated = nbt::gunzip(in, nbt::kMaxInflated);
    if (!inflated) return 0;
    plain = std::move(*inflated);
    in = plain;
  }
  auto kept = nbt::decode(in, nbt::Arrays::Keep);
  auto skipped = nbt::decode(in, nbt::Arrays::Skip);
  FUZZ_CHECK(kept.has_value() == skipped.has_value());
  if (!kept) {
    FUZZ_CHECK(!kept.error().text().empty());
    return 0;
  }
  std::string written = nbt::encode(*kept);
  auto again = nbt::decode(written, nbt::Arrays::Keep);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(nbt::encode(*again) == written);
  return 0;
}
