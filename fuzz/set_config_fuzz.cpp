// A settings change from the page merged onto the stored settings: either
// refused as a whole or applied, with the thread count in range and every
// accepted key holding the value sent.
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "fuzz_support.hpp"
#include "gamedata/config.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view change = fuzz::text(data, size);
  Config current;
  current.GameDir = "/home/player/.minecraft";
  auto next = mergeConfig(current, change);
  if (!next) {
    FUZZ_CHECK(!next.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(next->Threads >= 1 && next->Threads <= 256);
  json merged = configToJSON(*next);
  json sent = parseJSON(change);
  FUZZ_CHECK(sent.is_object());
  for (const auto& [key, value] : sent.items()) {
    if (key == "threads" || value.is_null() || !merged.contains(key)) continue;
    // Integers are kept as the record's own width.
    if (value.is_number_integer()) continue;
    FUZZ_CHECK(merged[key] == value);
  }
  // Sending the result back changes nothing.
  auto again = mergeConfig(*next, encodeJSON(merged, 2));
  FUZZ_CHECK(again && configToJSON(*again) == merged);
  return 0;
}
