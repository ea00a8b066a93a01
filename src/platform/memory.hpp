#pragma once
// The machine's physical memory, for choosing the game's heap size.

#include <cstdint>
#include <string_view>

namespace qv::platform {

struct MemoryStatus {
  int64_t totalMB = 0;
  int64_t availableMB = 0;
};

// Total and available physical memory in MiB; both 0 when the system does
// not say.
MemoryStatus memStatus();

// The figures of a /proc/meminfo text (MemTotal and MemAvailable, in kB);
// a figure that is missing stays 0.
MemoryStatus parseMeminfo(std::string_view text);

}  // namespace qv::platform
