// The old mcmod.info list of a Forge jar.
#include "content/mod_metadata.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  content::ModMetadata m;
  if (content::readMcmodInfo(fuzz::text(data, size), m)) FUZZ_CHECK(m.loader == "forge");
  return 0;
}
