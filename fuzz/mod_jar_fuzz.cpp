// A whole mod jar from memory: not a ZIP, cut short, bombs and hostile
// entries end in a note, never in a crash or an unbounded read.
#include "content/mod_metadata.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  content::ModMetadata m = content::readModJarBytes(fuzz::text(data, size));
  FUZZ_CHECK(m.packages.size() <= content::kMaxPackages);
  return 0;
}
