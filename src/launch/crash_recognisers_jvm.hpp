#pragma once
// The JVM's own crash: the fatal-error block it prints and the hs_err file it
// writes when native code (a driver, a sound back-end, a bundled library)
// brings the process down. The library in the problematic frame tells the
// player where to look.

#include <optional>
#include <string_view>

#include "launch/crash_recognisers.hpp"

namespace qv {

struct JvmCrashEvidence {
  std::string_view hsErr;   // the hs_err file written during the run, or empty
  std::string_view output;  // what the game printed (and its logs)
};

// The diagnosis when either text carries the fatal-error block; its match is
// the frame line, inside whichever text it was read from. `fromHsErr` says
// which.
struct JvmCrash {
  Recognised hit;
  bool fromHsErr = false;
  // The library the diagnosis blames, empty for a bare address; inside its text.
  std::string_view library;
  // Whether the explanation blames a library no known family claims, which
  // may then be a mod's own.
  bool unknownLibrary = false;
};
std::optional<JvmCrash> recogniseJvmCrash(const JvmCrashEvidence& evidence);

}  // namespace qv
