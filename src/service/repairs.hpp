#pragma once
// The rules behind the one-click repairs that a crash diagnosis offers.

#include <cstdint>
#include <string_view>

namespace qv {

// The Java major version a "java" repair names: the integer of the first
// word (leading blanks allowed); 0 when there is none.
int repairJavaMajor(std::string_view arg);

// The heap size after a "memory" repair: 2048 MiB more than now (than the
// automatic size for a modded game when now is automatic), capped at the
// machine's memory less 1536 MiB when the machine has more than that.
int memoryAfterRepair(int currentMB, int autoModdedMB, int64_t totalMB);

}  // namespace qv
