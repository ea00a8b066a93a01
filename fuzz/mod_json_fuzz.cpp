// fabric.mod.json and quilt.mod.json of a mod jar: read without crashing,
// and whatever is read names no id twice.
#include <algorithm>

#include "content/mod_metadata.hpp"
#include "fuzz_support.hpp"

using namespace qv;

namespace {
bool distinct(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::text(data, size);
  content::ModMetadata fabric, quilt;
  if (content::readFabricModJson(text, fabric)) FUZZ_CHECK(fabric.loader == "fabric");
  if (content::readQuiltModJson(text, quilt)) FUZZ_CHECK(quilt.loader == "quilt");
  FUZZ_CHECK(distinct(fabric.ids) && distinct(quilt.ids));
  return 0;
}
