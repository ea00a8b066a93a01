// Mojang's version manifest: what decodes, re-encodes to the same record.
#include "core/json_text.hpp"
#include "fuzz_support.hpp"
#include "gamedata/manifest.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json doc = parseJSON(fuzz::text(data, size));
  if (doc.is_discarded()) return 0;
  auto m = manifestFromJSON(doc);
  if (!m) return 0;
  json written = manifestToJSON(*m);
  auto again = manifestFromJSON(parseJSON(encodeJSON(written)));
  // Compares the two written forms, not the input, which may hold members or spacing that the
  // record does not keep. A failed second decoding also breaks the promise.
  FUZZ_CHECK(again && manifestToJSON(*again) == written);
  return 0;
}
