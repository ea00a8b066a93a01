// maven-metadata.xml of the Forge and NeoForge repositories, and the lists
// made from its versions.
#include "fuzz_support.hpp"
#include "loaders/forge_catalogue.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto versions = mavenMetadataVersions(fuzz::text(data, size));
  if (!versions) return 0;
  auto neo = neoList(*versions, "1.20.1");
  FUZZ_CHECK(neo.size() <= versions->size());
  (void)neoList(*versions, "1.21");
  auto forge = forgeList(*versions, "1.20.1", versions->empty() ? "" : versions->front());
  FUZZ_CHECK(forge.size() <= versions->size());
  return 0;
}
