#pragma once
// What a modpack archive asks for, read without touching the disk: the index
// (name, dependencies, files to download) and the override entries to unpack,
// each with its target inside the instance folder.
#include <zip.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv::content {

struct PackFile {
  std::string path;
  std::string sha1;
  bool clientUnsupported = false;
  std::vector<std::string> downloads;
  int64_t size = 0;
};

struct PackIndex {
  std::string name;
  std::map<std::string, std::string> dependencies;
  std::vector<PackFile> files;
};

// A larger index is refused instead of being inflated: real ones are well
// under a megabyte, and the archive comes from outside.
inline constexpr size_t kMaxPackIndex = 32u << 20;

// modrinth.index.json of the archive (the last one when named twice); an
// archive without one gives an empty index. Fails on an unreadable or
// oversized entry and on JSON that does not parse ("整合包索引损坏：").
Result<PackIndex> readPackIndex(zip_t* archive);

struct PackDownload {
  const PackFile* file;
  std::string dest;
};
// The index files the client downloads, with their targets inside `root`;
// files marked unsupported on the client, without a URL or whose path would
// leave `root` are left out.
std::vector<PackDownload> packDownloads(const PackIndex& index, const std::string& root);

struct PackOverride {
  zip_uint64_t entry;
  std::string dest;
};
// The files under "overrides/" and "client-overrides/", in archive order, with
// their targets inside `root`. Folders, symbolic links and entries whose path
// would leave `root` are left out.
std::vector<PackOverride> packOverrides(zip_t* archive, const std::string& root);

}  // namespace qv::content
