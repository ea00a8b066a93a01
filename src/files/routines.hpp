#pragma once
// File routines shared by every part of the game side: the launcher's JSON
// files, the containment test for paths that come from outside, and the
// extraction of one archive entry.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/error.hpp"

struct zip;

namespace qv {

using json = nlohmann::ordered_json;

// Two-space indented JSON, key order kept, < > & escaped; written through
// "<path>.tmp" and renamed over the file.
Status writeJSON(const std::string& path, const json& value);
// Reads and parses a whole file; a missing file reports a NotFound error.
Result<json> readJSON(const std::string& path);

// Joins a relative path (with "/" or the host separator) to a root and returns
// the result when it lies strictly inside the root.
std::optional<std::string> within(const std::string& root, const std::string& rel);

// Writes the entry at `index` of an open archive to `dest`, creating parent
// folders. An entry that unpacks to more than `maxBytes` (its declared size,
// for archives from outside, which may lie about it) fails, and the partial
// file is removed.
Status unzipOne(struct zip* archive, unsigned long long index, const std::string& dest,
                uint64_t maxBytes = UINT64_MAX);

}  // namespace qv
