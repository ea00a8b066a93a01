// within and the helpers that resolve outside names to paths: whatever they
// return lies strictly inside the folder they were given.
// Input: root, a newline, then the relative path.
#include "core/path.hpp"
#include "files/routines.hpp"
#include "fuzz_support.hpp"
#include "install/asset_index.hpp"
#include "loaders/forge_profile.hpp"
#include "media/screenshots.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::text(data, size), "\n", 2);
  const std::string root = "/" + parts[0];
  const std::string& rel = parts[1];
  const std::string cleanRoot = path::clean(root);

  if (auto p = within(root, rel)) {
    FUZZ_CHECK(fuzz::strictlyInside(cleanRoot, *p));
    FUZZ_CHECK(path::clean(*p) == *p);
  }
  if (auto p = ScreenshotPath(root, rel)) {
    FUZZ_CHECK(path::parentOf(*p) == path::clean(path::join(root, "screenshots")));
  }
  if (auto p = assetObjectPath(root, rel); !p.empty()) {
    FUZZ_CHECK(
        fuzz::strictlyInside(path::clean(path::join(root, "assets/objects")), path::clean(p)));
  }
  ProcessorArgs args(cleanRoot, cleanRoot + "/tmp");
  if (auto p = args.libraryPath(rel)) FUZZ_CHECK(fuzz::strictlyInside(cleanRoot, *p));
  if (auto p = args.outputPath(rel)) FUZZ_CHECK(fuzz::strictlyInside(cleanRoot, path::clean(*p)));
  return 0;
}
