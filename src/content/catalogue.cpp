/*
 * Builds the addresses of catalogue requests, fetches their JSON through dl::GetJSON and decodes
 * it into plain records, which toJSON writes out again under the same keys. A search runs from
 * Search through searchOnce and searchURL to searchResultFromJSON; the two lookups by project
 * build their own addresses on apiURL. Decoding never rejects an answer for its shape: what is
 * missing or mistyped stays at its zero value, so callers must expect empty ids and lists. The
 * functions share no state and need no order of calls.
 */
#include "content/catalogue.hpp"

#include <algorithm>

#include "core/endpoints.hpp"
#include "core/json_text.hpp"
#include "downloads/sources.hpp"
#include "gamedata/game_version.hpp"
#include "platform/host_facts.hpp"

namespace qv::content {

namespace {

// Offsets count hits, not pages: the second page starts at offset 24, the third at 48.
constexpr int kPageSize = 24;

// The object test lets callers pass an array element of whatever type; one that is not an object
// reads as empty text.
std::string str(const json& j, std::string_view key) {
  std::string out;
  if (j.is_object()) readString(j, key, out);
  return out;
}

std::vector<std::string> strs(const json& j, std::string_view key) {
  std::vector<std::string> out;
  if (j.is_object()) readStrings(j, key, out);
  return out;
}

int64_t int64Of(const json& j, std::string_view key) {
  long long v = 0;
  if (j.is_object()) readInt(j, key, v);
  return v;
}

// The catalogue's own keys are matched exactly, not ignoring case.
const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  // A null value counts as missing, so a caller that gets a pointer has just the type left to
  // check. The pointer leads into j and must not outlive it.
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

MRFile fileFromJSON(const json& j) {
  MRFile f;
  f.URL = str(j, "url");
  f.Filename = str(j, "filename");
  // get<bool> throws on another type, so a mistyped "primary" is skipped and the file stays
  // unmarked.
  if (const json* p = member(j, "primary"); p && p->is_boolean()) f.Primary = p->get<bool>();
  f.Size = int64Of(j, "size");
  if (const json* h = member(j, "hashes"); h && h->is_object()) {
    for (const auto& [k, v] : h->items()) {
      if (v.is_string()) f.Hashes[k] = v.get<std::string>();
    }
  }
  return f;
}

json toJSON(const MRFile& f) {
  // Starts as an object, so a file without hashes gives {} and not null.
  json hashes = json::object();
  for (const auto& [k, v] : f.Hashes) hashes[k] = v;
  return json{{"url", f.URL},
              {"filename", f.Filename},
              {"primary", f.Primary},
              {"size", f.Size},
              {"hashes", hashes}};
}

// The characters a URL may carry unescaped. The plain ASCII ranges do not depend on the locale,
// and bytes above 127 come out false.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// High half of the byte first: '/' is 0x2F, so the digits at 2 and 15 give "%2F". The byte has to
// be unsigned, since a negative char would index outside kHex.
void appendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The catalogue joins the outer list with AND and each inner list with OR, so every condition gets
// a list of its own. Kind "mod", game "1.20.1" and loader "fabric" give
// [["project_type:mod"],["versions:1.20.1"],["categories:fabric"]]; for kind "shader" the loader
// is left out.
std::string facetsJSON(std::string_view kind, std::string_view game, std::string_view loader) {
  json facets = json::array();
  facets.push_back(json::array({"project_type:" + std::string(kind)}));
  if (!game.empty()) facets.push_back(json::array({"versions:" + std::string(game)}));
  if (!loader.empty() && (kind == "mod" || kind == "modpack")) {
    facets.push_back(json::array({"categories:" + std::string(loader)}));
  }
  return encodeJSON(facets);
}

// One request without fallbacks. Its error goes back unwrapped, because Search looks for the HTTP
// status in the text.
Result<SearchResult> searchOnce(const Context& ctx, std::string_view query, std::string_view kind,
                                std::string_view game, int64_t offset, std::string_view loader) {
  nlohmann::json doc;
  QV_TRY_STATUS(dl::GetJSON(ctx, searchURL(query, kind, game, offset, loader), doc));
  return searchResultFromJSON(json(doc));
}

}  // namespace

std::string MRFile::sha1() const {
  auto it = Hashes.find("sha1");
  return it == Hashes.end() ? std::string() : it->second;
}

const MRFile* MRVersion::primaryFile() const {
  for (const auto& f : Files) {
    if (f.Primary) return &f;
  }
  // The pointer leads into Files and lasts only while this version and its list stay unchanged.
  return Files.empty() ? nullptr : &Files.front();
}

// These keys mirror projectFromJSON; change both together, or a record will not survive the round
// trip.
json toJSON(const Project& p) {
  return json{{"project_id", p.ID},
              {"slug", p.Slug},
              {"title", p.Title},
              {"description", p.Description},
              {"author", p.Author},
              {"icon_url", p.Icon},
              {"downloads", p.Downloads},
              {"project_type", p.Type},
              {"display_categories", p.Categories},
              {"categories", p.AllCats},
              {"versions", p.Versions}};
}

json toJSON(const SearchResult& r) {
  json hits = json::array();
  for (const auto& p : r.Hits) hits.push_back(toJSON(p));
  return json{{"hits", hits}, {"total_hits", r.Total}};
}

json toJSON(const MRVersion& v) {
  json files = json::array();
  for (const auto& f : v.Files) files.push_back(toJSON(f));
  json deps = json::array();
  for (const auto& d : v.Dependencies) {
    deps.push_back(json{
        {"version_id", d.VersionID}, {"project_id", d.ProjectID}, {"dependency_type", d.Type}});
  }
  return json{{"id", v.ID},
              {"project_id", v.ProjectID},
              {"name", v.Name},
              {"version_number", v.Number},
              {"game_versions", v.GameVersions},
              {"loaders", v.Loaders},
              {"files", files},
              {"dependencies", deps}};
}

Project projectFromJSON(const json& j) {
  Project p;
  p.ID = str(j, "project_id");
  p.Slug = str(j, "slug");
  p.Title = str(j, "title");
  p.Description = str(j, "description");
  p.Author = str(j, "author");
  p.Icon = str(j, "icon_url");
  p.Downloads = int64Of(j, "downloads");
  p.Type = str(j, "project_type");
  p.Categories = strs(j, "display_categories");
  p.AllCats = strs(j, "categories");
  p.Versions = strs(j, "versions");
  return p;
}

MRVersion versionFromJSON(const json& j) {
  MRVersion v;
  v.ID = str(j, "id");
  v.ProjectID = str(j, "project_id");
  v.Name = str(j, "name");
  v.Number = str(j, "version_number");
  v.GameVersions = strs(j, "game_versions");
  v.Loaders = strs(j, "loaders");
  if (const json* files = member(j, "files"); files && files->is_array()) {
    // An element that is not an object still adds an empty record, so a file's URL may be empty.
    for (const auto& f : *files) v.Files.push_back(fileFromJSON(f));
  }
  if (const json* deps = member(j, "dependencies"); deps && deps->is_array()) {
    for (const auto& d : *deps) {
      v.Dependencies.push_back(
          MRDependency{str(d, "version_id"), str(d, "project_id"), str(d, "dependency_type")});
    }
  }
  return v;
}

SearchResult searchResultFromJSON(const json& j) {
  SearchResult r;
  if (const json* hits = member(j, "hits"); hits && hits->is_array()) {
    for (const auto& h : *hits) r.Hits.push_back(projectFromJSON(h));
  }
  // Counts the matches of the whole search, so it can be far larger than the one page in Hits.
  r.Total = int64Of(j, "total_hits");
  return r;
}

// The path must begin with "/" and already be escaped; it is appended as it stands.
std::string apiURL(std::string_view path) {
  return dl::url(dl::Endpoint::ModrinthAPI, "/v2" + std::string(path));
}

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". A space becomes "+", while a real plus
// sign becomes "%2B" and the two stay distinct.
std::string escapeQueryComponent(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

// Unlike in a query, "+" in a path means a plus sign, so a space becomes "%20". A "/" becomes
// "%2F" and cannot start another segment.
std::string escapePathSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> fields) {
  // Stable, so fields with equal keys keep the order they were given in.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += escapeQueryComponent(k);
    out += '=';
    out += escapeQueryComponent(v);
  }
  return out;
}

std::string searchURL(std::string_view query, std::string_view kind, std::string_view game,
                      int64_t offset, std::string_view loader) {
  std::vector<std::pair<std::string, std::string>> q{
      {"query", std::string(query)},
      {"facets", facetsJSON(kind, game, loader)},
      {"limit", std::to_string(kPageSize)},
      {"offset", std::to_string(offset)},
  };
  // A query text keeps the catalogue's own relevance order.
  if (query.empty()) q.emplace_back("index", "downloads");
  return apiURL("/search?" + encodeQuery(std::move(q)));
}

Result<SearchResult> Search(const Context& ctx, std::string_view query, std::string_view kind,
                            std::string_view game, int64_t offset, std::string_view loader) {
  std::string version(game);
  // The check just decides whether the text is kept; the whole text, not the version found in it,
  // goes into the request.
  if (!version.empty() && versionInText(version).empty()) version.clear();

  // Retries follow only a 400; a lost connection, for example, is reported at once.
  auto r = searchOnce(ctx, query, kind, version, offset, loader);
  // The catalogue answers 400 for a version or loader it does not know.
  if (!r && r.error().text().find("HTTP 400") != std::string::npos &&
      (!version.empty() || !loader.empty())) {
    r = searchOnce(ctx, query, kind, "", offset, loader);
    // Runs after whatever error the second request gave, not just a 400. The error finally
    // reported is that of the last request made.
    if (!r && !loader.empty()) r = searchOnce(ctx, query, kind, "", offset, "");
  }
  if (!r) return fail(Error::wrap("搜索失败：", std::move(r.error())));
  return r;
}

Result<std::vector<MRVersion>> ProjectVersions(const Context& ctx, std::string_view idOrSlug,
                                               std::string_view game, std::string_view loader) {
  std::vector<std::pair<std::string, std::string>> q;
  // Both filters are JSON lists inside a query field: "1.20.1" is sent as
  // game_versions=%5B%221.20.1%22%5D.
  if (!game.empty()) q.emplace_back("game_versions", encodeJSON(json::array({game})));
  if (!loader.empty()) q.emplace_back("loaders", encodeJSON(json::array({loader})));
  std::string url =
      apiURL("/project/" + escapePathSegment(idOrSlug) + "/version?" + encodeQuery(std::move(q)));
  nlohmann::json doc;
  QV_TRY_STATUS(dl::GetJSON(ctx, url, doc));
  std::vector<MRVersion> out;
  // An answer that is not an array gives an empty list, not an error.
  if (doc.is_array()) {
    for (const auto& v : doc) out.push_back(versionFromJSON(json(v)));
  }
  return out;
}

Result<Project> getProject(const Context& ctx, std::string_view idOrSlug) {
  nlohmann::json doc;
  QV_TRY_STATUS(dl::GetJSON(ctx, apiURL("/project/" + escapePathSegment(idOrSlug)), doc));
  json j(doc);
  Project p;
  // This answer names the project "id", where search hits say "project_id", so projectFromJSON
  // would leave ID empty here.
  p.ID = str(j, "id");
  p.Slug = str(j, "slug");
  p.Title = str(j, "title");
  p.Type = str(j, "project_type");
  p.Icon = str(j, "icon_url");
  return p;
}

std::string safeName(std::string_view name) {
  char sep = platform::host().pathSeparator;
  // Where "/" is the separator, a backslash is an ordinary character: "a\b.jar" stays whole there
  // and becomes "b.jar" elsewhere. A name ending in a separator leaves nothing and becomes
  // "file.jar".
  size_t cut = name.find_last_of(sep == '/' ? std::string_view("/") : std::string_view("/\\"));
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return "file.jar";
  return std::string(last);
}

}  // namespace qv::content
