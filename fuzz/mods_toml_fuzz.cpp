// META-INF/mods.toml and neoforge.mods.toml: a hostile file is refused, never
// a crash; a file that is read yields at least one id and a loader.
#include "content/mod_metadata.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  content::ModMetadata m;
  if (content::readModsToml(fuzz::text(data, size), "forge", m)) {
    FUZZ_CHECK(!m.ids.empty());
    FUZZ_CHECK(m.loader == "forge" || m.loader == "neoforge");
  }
  return 0;
}
