/*
 * Asks Windows for the physical memory figures, giving zeros on failure.
 */
#include <windows.h>

#include "platform/memory.hpp"

namespace qv::platform {

MemoryStatus memStatus() {
  MEMORYSTATUSEX s{};
  // The call fails unless the size is set first.
  s.dwLength = sizeof s;
  if (!GlobalMemoryStatusEx(&s)) return {};
  return {static_cast<int64_t>(s.ullTotalPhys / (1024 * 1024)),
          static_cast<int64_t>(s.ullAvailPhys / (1024 * 1024))};
}

}  // namespace qv::platform
