#pragma once
// What a modpack archive asks for, read without touching the disk: the index
// (name, dependencies, files to download) and the override entries to unpack,
// each with its target inside the instance folder.
#include <zip.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace qv::content {

struct PackFile {
  std::string path;
  std::string sha1, sha512;  // as the index gives them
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

// Where a pack may send the launcher: https addresses without user info on a
// host out on the internet (platform::isPublicHost), so a pack cannot make it
// fetch from this machine or its local network. Judged on each address the
// index names and on every redirect of its downloads.
Status packURLAllowed(std::string_view url);

struct PackDownload {
  const PackFile* file;
  std::string dest;
};
// The index files the client downloads, with their targets inside `root`;
// files marked unsupported on the client, without a URL or whose path would
// leave `root` are left out. Every other file must carry a well-formed
// "sha1" and "sha512" and only allowed addresses, and its path may not hold
// a backslash ("非法文件名："), else the whole pack is refused.
Result<std::vector<PackDownload>> packDownloads(const PackIndex& index, const std::string& root);

struct PackOverride {
  zip_uint64_t entry;
  std::string dest;
  uint64_t size;  // as the archive's directory declares it
};
// Whether an override stored at `rel` (its path below "overrides/") is one
// the import unpacks: a file name, no backslash, and a path `within` keeps
// inside the instance. The export leaves out what fails, so that what it
// writes is what comes back.
bool overridePathAccepted(std::string_view rel);

// The files under "overrides/" and "client-overrides/", in archive order, with
// their targets inside `root`. Folders, symbolic links and entries whose path
// overridePathAccepted refuses are left out.
std::vector<PackOverride> packOverrides(zip_t* archive, const std::string& root);

// What the overrides of a pack may unpack to in all: at most this many times
// the pack file's size, and never more than the absolute cap. Real overrides
// are configuration and pictures, compressed a few times at most; a pack
// that claims more is a decompression bomb.
inline constexpr uint64_t kMaxOverrideRatio = 100;
inline constexpr uint64_t kMaxOverrideBytes = 4ull << 30;
// Refuses overrides whose declared sizes add up past the cap for a pack file
// of `packSize` bytes. Unpacking then holds each entry to its declared size.
Status checkOverrideSizes(const std::vector<PackOverride>& overrides, uint64_t packSize);

}  // namespace qv::content
