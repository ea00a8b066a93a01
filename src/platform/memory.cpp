/*
 * Picks two figures out of meminfo text by scanning for their labels and turns them from kB into
 * MiB.
 */
#include <algorithm>
#include <charconv>

#include "platform/memory.hpp"

namespace qv::platform {

namespace {
// The kB figure after "Name:" on its own line, as MiB; -1 when absent.
int64_t field(std::string_view text, std::string_view name) {
  size_t at = 0;
  while ((at = text.find(name, at)) != std::string_view::npos) {
    // A match inside a longer name or in mid-line is passed over, and the search resumes behind
    // it.
    bool lineStart = at == 0 || text[at - 1] == '\n';
    size_t p = at + name.size();
    at = p;
    if (!lineStart || p >= text.size() || text[p] != ':') continue;
    ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    int64_t kb = 0;
    auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), kb);
    if (ec != std::errc() || kb < 0) return -1;
    // Rounds down: "MemTotal: 16384000 kB" gives 16000.
    return kb / 1024;
  }
  return -1;
}
}  // namespace

MemoryStatus parseMeminfo(std::string_view text) {
  MemoryStatus m;
  // Turns the -1 of a missing or unreadable figure into 0.
  m.totalMB = std::max<int64_t>(0, field(text, "MemTotal"));
  m.availableMB = std::max<int64_t>(0, field(text, "MemAvailable"));
  return m;
}

}  // namespace qv::platform
