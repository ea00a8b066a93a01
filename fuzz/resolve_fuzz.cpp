// Resolution: a child document laid over its parent.
// Input: the parent's JSON, a NUL byte, the child's JSON (the same document
// when there is no NUL).
#include "core/json_text.hpp"
#include "fuzz_support.hpp"
#include "gamedata/resolve.hpp"
#include "gamedata/maven.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::text(data, size), std::string_view("\0", 1), 2);
  auto parent = versionFromJSON(parseJSON(parts[0]));
  if (!parent) return 0;
  auto child = parts[1].empty() ? parent : versionFromJSON(parseJSON(parts[1]));
  if (!child) return 0;
  Version merged = merge(*child, *parent);
  FUZZ_CHECK(merged.Libraries.size() <= child->Libraries.size() + parent->Libraries.size());
  for (size_t i = 0; i < child->Libraries.size(); ++i) FUZZ_CHECK(merged.Libraries[i] == child->Libraries[i]);
  auto again = versionFromJSON(parseJSON(encodeJSON(versionToJSON(merged))));
  FUZZ_CHECK(again && *again == merged);
  return 0;
}
