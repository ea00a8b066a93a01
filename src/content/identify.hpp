#pragma once
// Identification of content files by their SHA-1 against the catalogue, with
// a cache (IdentifyCache, handed down with the context) persisted as mods.json
// in the launcher's cache folder: unchanged files are neither hashed nor
// looked up again.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content/content_folder.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::content {

// A listed content file with what the catalogue knows about it.
struct ContentItem : ContentFile {
  std::string SHA1;     // "sha1": 40 lower-case hex digits, empty when not computable
  std::string Project;  // "project", left out when empty
  std::string Title;    // "title"
  std::string Icon;     // "icon"
  std::string Version;  // "version": the installed version's number
  std::string Slug;     // "slug"
  // For mods the catalogue does not know: what the jar itself says.
  std::string modName;     // "modName"
  std::string modVersion;  // "modVersion"
};
nlohmann::ordered_json toJSON(const ContentItem& item);

// The file's SHA-1 from the cache while its size and modification time are
// unchanged, else hashed afresh; empty when the file cannot be examined or read.
std::string sha1Of(const Context& ctx, const std::string& path);
// sha1Of of every file in the folder, at most 4 at a time; same order.
std::vector<std::string> hashAll(const Context& ctx, const std::string& folder,
                                 const std::vector<ContentFile>& files);

struct Identified {
  std::vector<ContentItem> items;  // one per ListContent entry, same order
  std::optional<Error> err;        // the lookup's error when nothing could come from the cache
};
Identified Identify(const Context& ctx, const std::string& runDir, std::string_view kind);

// Asks the catalogue about the hashes (400 per request, projects 200 per
// request) and records an identification for each; an unknown hash is
// recorded as such. Nothing is recorded when a hash request fails.
Status lookupHashes(const Context& ctx, const std::vector<std::string>& hashes);

// The project ids identified in the kind's folder (failures give a smaller set).
std::set<std::string> InstalledProjects(const Context& ctx, const std::string& runDir,
                                        std::string_view kind);

// What the cache knows about a hash, for the update check.
struct ModID {
  std::string Project, Version, Number, Title, Icon, Slug;
  int64_t Checked = 0;
};
std::optional<ModID> identification(const Context& ctx, const std::string& sha1);

}  // namespace qv::content
