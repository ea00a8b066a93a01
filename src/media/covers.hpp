#pragma once
// Cover pictures of instances ("inst") and backgrounds of saves ("world"),
// kept in the data folder's covers folder under a key derived from what
// they belong to, so no name from outside ever becomes part of a path.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

// kind + "-" + the first 10 bytes of SHA-1(kind, 0, instance id, 0, world) in hex.
std::string coverKey(std::string_view kind, std::string_view instanceId, std::string_view world);

std::string CoverPath(const std::string& dataDir, std::string_view kind,
                      std::string_view instanceId, std::string_view world);

// The cover file's modification time in Unix milliseconds, 0 without a cover;
// cover URLs carry it so a new cover gets a new address.
int64_t CoverVersion(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                     std::string_view world);

// Covers come from uploads (at most 25 MiB) and screenshots (at most 64 MiB);
// a larger cover file is not read.
constexpr int64_t kMaxCoverBytes = int64_t{64} << 20;

// The cover's bytes: a regular file inside the data folder, at most
// kMaxCoverBytes; a missing cover is a NotFound error.
Result<std::string> readCover(const std::string& dataDir, std::string_view kind,
                              std::string_view instanceId, std::string_view world);

// Stores the bytes unchanged after checking that they are an accepted picture.
Status SetCover(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                std::string_view world, std::string_view bytes);

// Removes the cover; having none is fine.
Status ResetCover(const std::string& dataDir, std::string_view kind, std::string_view instanceId,
                  std::string_view world);

}  // namespace qv
