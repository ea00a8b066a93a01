#pragma once
// Asset indexes: which object files (named by hash) make up a version's
// assets. Decoded indexes are cached per file while its size and modification
// time stay the same, since modern indexes hold thousands of objects and are
// read at every launch; the service owns the cache and hands it down.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/context.hpp"
#include "core/error.hpp"
#include "gamedata/version.hpp"

namespace qv {

struct AssetObject {
  std::string hash;  // SHA-1, lower-case hex
  int64_t Size = 0;
};

struct AssetIndexFile {
  std::map<std::string, AssetObject> Objects;  // asset name ("minecraft/sounds/x.ogg") -> object
  bool Virtual = false;
  bool MapToResources = false;
};

// Decodes the text of an index file; fails on text that is not a JSON object
// or on members of the wrong type.
Result<AssetIndexFile> decodeAssetIndex(std::string_view text);

// The index id of a document: its asset index id, else "assets", else "legacy".
std::string assetIndexID(const Version& v);
// <game>/assets/indexes/<index id>.json
std::string assetIndexPath(const std::string& gameDir, const Version& v);
// <game>/assets/objects/<first two>/<hash>, or empty for a hash that cannot
// name an object file.
std::string assetObjectPath(const std::string& gameDir, const std::string& hash);

// Decoded indexes by file, each kept while the file's size and modification
// time stay the same.
class AssetIndexCache {
 public:
  // The decoded index of the document (shared; never change it).
  Result<std::shared_ptr<const AssetIndexFile>> load(const std::string& gameDir, const Version& v);

 private:
  struct Entry {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    std::shared_ptr<const AssetIndexFile> index;
  };
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// The document's index through the cache handed down with the context, else
// decoded afresh for this call.
Result<std::shared_ptr<const AssetIndexFile>> loadAssetIndex(const Context& ctx,
                                                             const std::string& gameDir,
                                                             const Version& v);

// Resolves the instance and loads its asset index into the context's cache,
// so that the first launch does not pay for decoding it. Errors are ignored.
void Prewarm(const Context& ctx, const std::string& gameDir, const std::string& id);

}  // namespace qv
