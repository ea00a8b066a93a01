#pragma once
// The Modrinth catalogue (API v2): the records the content subsystem and the
// page share, the search with its fallbacks, and the two lookups by project.
// Every request goes through the download sources, so the catalogue can also
// be answered by the Modrinth mirror.

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qv::content {

using json = nlohmann::ordered_json;

// One search hit or project summary, under the catalogue's own keys.
struct Project {
  std::string ID;                       // "project_id"
  std::string Slug;                     // "slug"
  std::string Title;                    // "title"
  std::string Description;              // "description"
  std::string Author;                   // "author"
  std::string Icon;                     // "icon_url"
  int64_t Downloads = 0;                // "downloads"
  std::string Type;                     // "project_type"
  std::vector<std::string> Categories;  // "display_categories"
  std::vector<std::string> AllCats;     // "categories"
  std::vector<std::string> Versions;    // "versions"
};

struct SearchResult {
  std::vector<Project> Hits;  // "hits"
  int64_t Total = 0;          // "total_hits"
};

struct MRFile {
  std::string URL;                            // "url"
  std::string Filename;                       // "filename"
  bool Primary = false;                       // "primary"
  int64_t Size = 0;                           // "size"
  std::map<std::string, std::string> Hashes;  // "hashes": algorithm → hex digest

  std::string sha1() const;
};

struct MRDependency {
  std::string VersionID;  // "version_id"
  std::string ProjectID;  // "project_id"
  std::string Type;       // "dependency_type"; only "required" is acted on
};

struct MRVersion {
  std::string ID;                          // "id"
  std::string ProjectID;                   // "project_id"
  std::string Name;                        // "name"
  std::string Number;                      // "version_number"
  std::vector<std::string> GameVersions;   // "game_versions"
  std::vector<std::string> Loaders;        // "loaders"
  std::vector<MRFile> Files;               // "files"
  std::vector<MRDependency> Dependencies;  // "dependencies"

  // The first file marked primary, else the first file; null when none.
  const MRFile* primaryFile() const;
};

json toJSON(const Project& p);
json toJSON(const SearchResult& r);
json toJSON(const MRVersion& v);
// Lenient decoding: missing members and members of the wrong type keep zero values.
Project projectFromJSON(const json& j);
MRVersion versionFromJSON(const json& j);
SearchResult searchResultFromJSON(const json& j);

// The API base, "https://api.modrinth.com/v2", followed by the path.
std::string apiURL(std::string_view path);

// A query string from key-value pairs: keys in alphabetical order, both sides
// escaped as query components.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> fields);
std::string escapeQueryComponent(std::string_view s);
std::string escapePathSegment(std::string_view s);

// The address of one search request (no fallbacks): facets for the kind, the
// game version and (for mods and modpacks) the loader, 24 hits from `offset`,
// ordered by downloads only when the query text is empty.
std::string searchURL(std::string_view query, std::string_view kind, std::string_view game,
                      int64_t offset, std::string_view loader);

// Searches the catalogue. A game version text without a recognisable version
// is dropped; a 400 answer retries without the game version, then without
// game version and loader. Failure: "搜索失败：%w".
Result<SearchResult> Search(const Context& ctx, std::string_view query, std::string_view kind,
                            std::string_view game, int64_t offset, std::string_view loader);

// The project's versions, newest first, filtered by the catalogue by game
// version and loader (either may be empty).
Result<std::vector<MRVersion>> ProjectVersions(const Context& ctx, std::string_view idOrSlug,
                                               std::string_view game, std::string_view loader);

// The project's summary with only ID, Slug, Title, Type and Icon filled.
Result<Project> getProject(const Context& ctx, std::string_view idOrSlug);

// A file name the catalogue gave, made safe for the local disk: its last path
// element, or "file.jar" when that is empty, "." or "..".
std::string safeName(std::string_view catalogueName);

}  // namespace qv::content
