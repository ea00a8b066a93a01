#pragma once
// The identification cache: the path → hash map and the hash →
// identification map, loaded from mods.json in its folder on first use and
// written back when changed. The service owns one and hands it down with its
// contexts; only identify.cpp reads its fields.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>

#include "content/identify.hpp"
#include "core/context.hpp"

namespace qv::content {

namespace detail {

struct HashRec {
  int64_t Size = 0;
  int64_t Mod = 0;  // modification time, nanoseconds since the epoch
  std::string SHA1;
};

}  // namespace detail

struct IdentifyCache {
  // Persisted as mods.json in `dir` (memory only when empty); `unixSeconds`
  // is "now" for the age of unknown hashes (the system clock when not given).
  explicit IdentifyCache(std::string dir = {}, std::function<int64_t()> unixSeconds = {});
  IdentifyCache(const IdentifyCache&) = delete;
  IdentifyCache& operator=(const IdentifyCache&) = delete;

  int64_t now() const;

  std::mutex mu;
  bool loaded = false;
  bool dirty = false;
  std::string dir;
  std::function<int64_t()> clock;
  std::unordered_map<std::string, detail::HashRec> hashes;
  std::unordered_map<std::string, ModID> ids;

  // Both with mu held.
  void load();
  void save();
  // The file's contents, without the lock: entries of the wrong shape are
  // dropped when read.
  void read(const nlohmann::ordered_json& doc);
  nlohmann::ordered_json document() const;
};

// The cache handed down with the context, else one for this call alone,
// which remembers nothing past it.
class IdentifyCacheOf {
 public:
  explicit IdentifyCacheOf(const Context& ctx) : own_(ctx.find<IdentifyCache>()) {}
  IdentifyCache& get() { return own_ ? *own_ : once_; }

 private:
  IdentifyCache* own_;
  IdentifyCache once_;
};

namespace detail {
// Above this many path records the path map is dropped at save time; the
// identifications stay.
constexpr size_t kMaxPathRecords = 20000;

}  // namespace detail

}  // namespace qv::content
