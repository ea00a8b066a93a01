// The Java runtime index and a component's file manifest: every file and
// folder planned lies inside the component's folder.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "java/runtime.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  (void)findRuntime(doc, "linux", "java-runtime-gamma");
  (void)findRuntime(doc, "windows-x64", "jre-legacy");
  const std::string target = "/data/runtime/java-runtime-gamma";
  RuntimeFiles plan = runtimeFiles(doc, target);
  for (const auto& d : plan.directories) FUZZ_CHECK(fuzz::strictlyInside(target, d));
  for (const auto& f : plan.Files) FUZZ_CHECK(fuzz::strictlyInside(target, f.Path));
  for (const auto& e : plan.executables) FUZZ_CHECK(fuzz::strictlyInside(target, e));
  return 0;
}
