// config.json and the settings method's merge: what one read accepts, a write
// and a second read give back unchanged.
#include "core/json_text.hpp"
#include "fuzz_support.hpp"
#include "gamedata/config.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json doc = parseJSON(fuzz::text(data, size));
  if (doc.is_discarded()) return 0;
  Config c;
  (void)configFromJSON(doc, c);
  json written = configToJSON(c);
  Config again;
  FUZZ_CHECK(configFromJSON(parseJSON(encodeJSON(written, 2)), again));
  FUZZ_CHECK(configToJSON(again) == written);
  return 0;
}
