// Version documents: what decodes, re-encodes to a document that decodes to
// the same record; the library plan built from it stays in the libraries folder.
#include "core/json_text.hpp"
#include "fuzz_support.hpp"
#include "gamedata/game_version.hpp"
#include "gamedata/version.hpp"
#include "install/asset_index.hpp"
#include "install/library_files.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json doc = parseJSON(fuzz::text(data, size));
  if (doc.is_discarded()) return 0;
  auto v = versionFromJSON(doc);
  if (!v) return 0;
  auto again = versionFromJSON(parseJSON(encodeJSON(versionToJSON(*v))));
  FUZZ_CHECK(again && *again == *v);

  (void)DetectLoader(*v);
  (void)assetIndexID(*v);
  const std::string libraries = "/game/libraries";
  LibraryPlan plan = libraryFiles("/game", *v);
  for (const auto& f : plan.Files)
    FUZZ_CHECK(fuzz::strictlyInside(libraries, f.Path) || f.Path.starts_with("/game/versions/"));
  for (const auto& jar : plan.classPath) FUZZ_CHECK(fuzz::strictlyInside("/game", jar));
  for (const auto& n : plan.Natives) FUZZ_CHECK(fuzz::strictlyInside(libraries, n.Path));
  return 0;
}
