#pragma once
// The metadata of every jar in a run folder's mods folder, each jar read once
// per version of the file: a record is kept by path and reused while the
// file's size and modification time stay the same, the way file hashes are.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/mod_metadata.hpp"

namespace qv::content {

class ModMetadataCache {
 public:
  // The jar's metadata, read again only when its size or time changed.
  ModMetadata get(const std::string& path, int64_t size, int64_t mtimeNs);

 private:
  struct Entry {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    ModMetadata meta;
  };
  // Read outside the lock; a second reader of the same jar only repeats work.
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Every listed mod jar of the run folder (enabled and disabled), in file-name
// order, through the cache. A jar that cannot be read is still listed, with
// its note.
std::vector<ModMetadata> readModsFolder(const std::string& runDir, ModMetadataCache& cache);

struct ContentItem;
// Fills modName and modVersion of the items the catalogue did not identify
// from their jars' own metadata.
void nameUnknownJars(const std::string& runDir, std::vector<ContentItem>& items,
                     ModMetadataCache& cache);

}  // namespace qv::content
