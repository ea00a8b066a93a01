#pragma once
// Keeping a cache folder within a size and an age.

#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

// Deletes files older than `maxAge`, then the oldest of the rest until the
// folder holds at most `maxBytes`. Errors are ignored.
void TrimCache(const std::string& folder, int64_t maxBytes, std::chrono::seconds maxAge);

}  // namespace qv
