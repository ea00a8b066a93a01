#pragma once
// The identification cache behind identify.cpp: the path → hash map and the
// hash → identification map, loaded from mods.json once per process and
// written back when changed. Only identify.cpp and updates.cpp use it.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>

#include "content/identify.hpp"

namespace qv::content::detail {

struct HashRec {
  int64_t Size = 0;
  int64_t Mod = 0;  // modification time, nanoseconds since the epoch
  std::string SHA1;
};

struct ModCache {
  std::mutex mu;
  bool loaded = false;
  bool dirty = false;
  std::string dir;
  std::unordered_map<std::string, HashRec> hashes;
  std::unordered_map<std::string, ModID> ids;

  // Both with mu held.
  void load();
  void save();
  // The file's contents, without the lock: entries of the wrong shape are
  // dropped when read.
  void read(const nlohmann::ordered_json& doc);
  nlohmann::ordered_json document() const;
};

ModCache& modCache();
int64_t nowSeconds();

// Above this many path records the path map is dropped at save time; the
// identifications stay.
constexpr size_t kMaxPathRecords = 20000;

}  // namespace qv::content::detail
