#pragma once
// File routines shared by every part of the game side: the launcher's JSON
// files, the containment test for paths that come from outside, and the
// extraction of one archive entry.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct zip;

namespace qv::fs {
class RootedDir;
}

namespace qv {

using json = nlohmann::ordered_json;

// Caps for whole JSON documents, by kind, checked before the file is read.
// The launcher's own files of the data folder (settings, accounts, caches)
// stay far below a few MiB; version documents of loaders with long library
// lists and asset indexes of recent versions stay below theirs.
constexpr int64_t kDataFileCap = 4 << 20;
constexpr int64_t kVersionDocumentCap = 16 << 20;
constexpr int64_t kAssetIndexCap = 32 << 20;

// Two-space indented JSON, key order kept, < > & escaped; written through
// "<path>.tmp" and renamed over the file.
Status writeJSON(const std::string& path, const json& value);
// The same below a root: a link in the document's place is replaced, never
// written through, and a folder on the way that leads out is refused.
Status writeJSON(const fs::RootedDir& root, std::string_view rel, const json& value);
// Reads and parses a whole file of its folder (a link that leads out of the
// folder is refused); only a regular file of at most `cap` bytes is read.
// A missing file reports a NotFound error.
Result<json> readJSON(const std::string& path, int64_t cap);
// The same for a path below a root.
Result<json> readJSON(const fs::RootedDir& root, std::string_view rel, int64_t cap);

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
