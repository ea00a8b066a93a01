// Answers of the Fabric and Quilt metadata services (loader lists), and the
// mirror's Forge list.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "loaders/fabric.hpp"
#include "loaders/forge_catalogue.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  auto list = loaderListFrom(doc);
  if (!list.empty()) FUZZ_CHECK(!pickLoaderVersion(list).empty() || list.front().Version.empty());
  (void)forgeMirrorCandidates(doc, "1.20.1");
  return 0;
}
