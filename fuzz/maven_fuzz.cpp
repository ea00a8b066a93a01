// Maven coordinates and the loaders' version texts.
// Input: two texts separated by a newline.
#include "fuzz_support.hpp"
#include "gamedata/maven.hpp"
#include "loaders/forge_profile.hpp"
#include "loaders/version_order.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::text(data, size), "\n", 2);
  const std::string& a = parts[0];
  const std::string& b = parts[1];
  (void)MavenPath(a);
  (void)libKey(a);
  (void)shortCoords(a);
  (void)fixLegacyMaven(a);
  (void)forgePart(a, b);
  (void)NeoGame(a);
  // A strict order: never both ways, never an element before itself.
  FUZZ_CHECK(!verLess(a, a));
  FUZZ_CHECK(!(verLess(a, b) && verLess(b, a)));
  return 0;
}
