// Crash diagnosis over arbitrary text: the output, and an hs_err file.
// Input: the game's output, a NUL byte, the hs_err text.
#include "fuzz_support.hpp"
#include "launch/diagnose.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::text(data, size), std::string_view("\0", 1), 2);
  Diagnosis d = diagnoseEvidence(parts[0], 1, "");
  FUZZ_CHECK(!d.Title.empty());
  FUZZ_CHECK(d.Evidence.size() <= 300 + std::string_view("…").size());
  CrashEvidence ev;
  ev.text = parts[0];
  ev.hsErr = parts[1];
  ev.hsErrPath = "/run/hs_err_pid1.log";
  (void)diagnoseGathered(ev, 134, RunFacts{});
  (void)diagnoseGathered(ev, 0, RunFacts{});
  return 0;
}
