/*
 * Reads all of /proc/meminfo for the shared parser, giving zeros when it cannot be opened.
 */
#include <fstream>
#include <sstream>

#include "platform/memory.hpp"

namespace qv::platform {

MemoryStatus memStatus() {
  std::ifstream in("/proc/meminfo");
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parseMeminfo(text.str());
}

}  // namespace qv::platform
