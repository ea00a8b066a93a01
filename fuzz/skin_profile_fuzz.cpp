// The session server's profile answer (JSON with a base64 JSON inside): the
// skin address taken from it is always https, the model one of two.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "skins/skins.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto profile = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (profile.is_discarded()) return 0;
  auto tex = skinTexture(profile);
  if (!tex) {
    FUZZ_CHECK(!tex.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(tex->url.starts_with("https://"));
  FUZZ_CHECK(tex->model == "slim" || tex->model == "classic");
  return 0;
}
