// The identification cache file (mods.json): what one read keeps, a write
// and a second read give back unchanged.
#include <nlohmann/json.hpp>

#include "content/mod_cache.hpp"
#include "core/json_text.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json doc = parseJSON(fuzz::text(data, size));
  if (doc.is_discarded()) return 0;
  content::IdentifyCache first;
  first.read(doc);
  json written = first.document();
  content::IdentifyCache second;
  second.read(parseJSON(encodeJSON(written, 2)));
  // Compared without member order: the cache keeps its maps unordered.
  FUZZ_CHECK(nlohmann::json(second.document()) == nlohmann::json(written));
  FUZZ_CHECK(second.hashes.size() == first.hashes.size() && second.ids.size() == first.ids.size());
  return 0;
}
