// Asset index files; every object path they lead to stays in the objects folder.
#include "core/path.hpp"
#include "fuzz_support.hpp"
#include "install/asset_index.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto index = decodeAssetIndex(fuzz::text(data, size));
  if (!index) return 0;
  for (const auto& [name, obj] : index->Objects) {
    std::string p = assetObjectPath("/game", obj.hash);
    if (!p.empty()) FUZZ_CHECK(fuzz::strictlyInside("/game/assets/objects", path::clean(p)));
  }
  return 0;
}
