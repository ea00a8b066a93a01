/*
 * Keeps a list of mod projects in memory and answers the Modrinth routes from it as JSON, on an
 * official and a mirror path. The constructor registers one prefix handler per path. Each handler
 * passes its request to Impl::api(), which takes the lock, logs the request and picks a route by
 * the rest of the path. The file bytes do not pass through here on request: add() computes digests
 * and addresses, hands the content to the upstream, and only then lists the project. Adding
 * projects and rejecting facets can be mixed with running requests, because the lists they change
 * are guarded by one mutex.
 */
#include "modrinth.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"

namespace qv::fake {

namespace {

using json = nlohmann::ordered_json;

// Folds ASCII letters only, independent of the locale. Bytes of multi-byte UTF-8 characters pass
// through unchanged, so an accented capital does not match its small form.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Returns -1 for anything but a hex digit, which unescape() uses to tell a real escape from a
// stray percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style text: "%2B" gives 2 * 16 + 11 = 43, a plus sign, while a bare "+" becomes a
// space. An incomplete or malformed escape, such as "%2" at the end or "%zz", is kept as it
// stands.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      // Skips the two digits; the loop's own increment steps past the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Encodes a single path segment, so a slash is escaped too: "a b/c.jar" becomes "a%20b%2Fc.jar". A
// plus sign is left as it is.
std::string escapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, and the shift below
  // must give an index from 0 to 15 for bytes above 127 as well.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The body is an ordered_json, so members come out in the order they were written. dump() throws
// on invalid UTF-8, so project texts must be valid UTF-8.
Reply jsonReply(const json& body, int status = 200) {
  return Reply{status, {{"Content-Type", "application/json"}}, body.dump()};
}

Reply errorReply(int status, const std::string& error, const std::string& description) {
  return jsonReply(json{{"error", error}, {"description", description}}, status);
}

// A filter given as a JSON array of strings (a query parameter or a body
// member): whether it was given and whether it was well formed.
struct ListParam {
  // An absent parameter leaves this false. "[]" sets it with no values, and Impl::matches() treats
  // both as no filter.
  bool given = false;
  bool valid = true;
  std::vector<std::string> values;
};

// An empty value counts as not given, since param() returns "" in both cases. Text that is not
// JSON parses to a discarded value instead of throwing, fails the array test and is marked
// invalid.
ListParam listParam(const Request& req, std::string_view name) {
  ListParam out;
  std::string raw = FakeModrinth::param(req, name);
  if (raw.empty()) return out;
  out.given = true;
  json j = json::parse(raw, nullptr, false);
  if (!j.is_array()) {
    out.valid = false;
    return out;
  }
  for (const auto& v : j) {
    if (!v.is_string()) {
      out.valid = false;
      return out;
    }
    out.values.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

// Only the filename is escaped; the two ids go in as they are and should hold nothing that needs
// escaping.
std::string modrinthFileURL(const std::string& projectId, const std::string& versionId,
                            const std::string& filename) {
  return "https://cdn.modrinth.com/data/" + projectId + "/versions/" + versionId + "/" +
         escapePath(filename);
}

struct FakeModrinth::Impl {
  // Not owned: the upstream must still exist when add() or rewriteJSON() is called.
  Upstream* up = nullptr;
  // Guards projects, rejected and log. api() holds it for the whole request, so the routes below
  // must not lock it again, and the project pointers they pass around stay valid until the reply
  // is built.
  mutable std::mutex mu;
  std::vector<ModrinthProject> projects;  // in the order added
  std::vector<std::string> rejected;
  std::vector<Request> log;

  // Ids are compared exactly, slugs without regard to ASCII case. The first match in order of
  // adding wins if one project's slug equals another's id.
  const ModrinthProject* find(const std::string& idOrSlug) const {
    for (const auto& p : projects) {
      if (p.id == idOrSlug || lower(p.slug) == lower(idOrSlug)) return &p;
    }
    return nullptr;
  }

  // Collects each game version once, in order of first appearance: versions with [1.20.1, 1.20]
  // and then [1.20, 1.19.2] give [1.20.1, 1.20, 1.19.2].
  std::vector<std::string> gameVersions(const ModrinthProject& p) const {
    std::vector<std::string> out;
    for (const auto& v : p.versions) {
      for (const auto& g : v.gameVersions) {
        if (!contains(out, g)) out.push_back(g);
      }
    }
    return out;
  }

  // Relies on add() having filled in the url and digests. The size is taken from the content
  // itself, so it agrees with the bytes handed to the upstream.
  json versionJSON(const ModrinthProject& p, const ModrinthVersion& v) const {
    json files = json::array();
    for (const auto& f : v.files) {
      files.push_back(json{{"hashes", json{{"sha1", f.sha1}, {"sha512", f.sha512}}},
                           {"url", f.url},
                           {"filename", f.filename},
                           {"primary", f.primary},
                           {"size", static_cast<int64_t>(f.content.size())},
                           {"file_type", nullptr}});
    }
    json deps = json::array();
    for (const auto& d : v.dependencies) {
      // An empty id is sent as null, not as "". Both branches are wrapped in json because the
      // conditional operator needs a common type.
      deps.push_back(json{{"version_id", d.versionId.empty() ? json(nullptr) : json(d.versionId)},
                          {"project_id", d.projectId.empty() ? json(nullptr) : json(d.projectId)},
                          {"file_name", nullptr},
                          {"dependency_type", d.type}});
    }
    return json{{"name", p.title + " " + v.number},
                {"version_number", v.number},
                {"changelog", ""},
                {"dependencies", deps},
                {"game_versions", v.gameVersions},
                {"version_type", "release"},
                {"loaders", v.loaders},
                {"featured", false},
                {"status", "listed"},
                {"id", v.id},
                {"project_id", p.id},
                {"author_id", "fakeauthor"},
                {"date_published", "2024-01-01T00:00:00Z"},
                {"downloads", 0},
                {"files", files}};
  }

  // "versions" holds version ids here, whereas hitJSON() puts game versions under the same name.
  // Loaders are gathered from the versions, without duplicates, and not from the categories.
  json projectJSON(const ModrinthProject& p) const {
    json versions = json::array();
    std::vector<std::string> loaders;
    for (const auto& v : p.versions) {
      versions.push_back(v.id);
      for (const auto& l : v.loaders) {
        if (!contains(loaders, l)) loaders.push_back(l);
      }
    }
    return json{{"slug", p.slug},
                {"title", p.title},
                {"description", p.description},
                {"categories", p.categories},
                {"client_side", "required"},
                {"server_side", "optional"},
                {"body", ""},
                {"status", "approved"},
                {"project_type", p.type},
                {"downloads", p.downloads},
                {"icon_url", p.icon.empty() ? json(nullptr) : json(p.icon)},
                {"id", p.id},
                {"team", "fake-team"},
                {"published", "2024-01-01T00:00:00Z"},
                {"updated", "2024-01-01T00:00:00Z"},
                {"followers", 0},
                {"versions", versions},
                {"game_versions", gameVersions(p)},
                {"loaders", loaders}};
  }

  // Unlike projectJSON(), a missing icon is sent as an empty string instead of null.
  json hitJSON(const ModrinthProject& p) const {
    return json{{"project_id", p.id},
                {"project_type", p.type},
                {"slug", p.slug},
                {"author", p.author},
                {"title", p.title},
                {"description", p.description},
                {"categories", p.categories},
                {"display_categories", p.categories},
                {"versions", gameVersions(p)},
                {"downloads", p.downloads},
                {"follows", 0},
                {"icon_url", p.icon},
                {"date_created", "2024-01-01T00:00:00Z"},
                {"date_modified", "2024-01-01T00:00:00Z"},
                {"license", "MIT"},
                {"client_side", "required"},
                {"server_side", "optional"},
                {"gallery", json::array()}};
  }

  // One facet "key:value" against a project.
  bool facetMatches(const ModrinthProject& p, const std::string& facet) const {
    // Splits at the first colon, so "versions:1.20.1" gives the key "versions" and the value
    // "1.20.1". Values are compared exactly, and an unknown key or a facet with no colon matches
    // no project.
    auto colon = facet.find(':');
    if (colon == std::string::npos) return false;
    std::string key = facet.substr(0, colon), value = facet.substr(colon + 1);
    if (key == "project_type") return p.type == value;
    if (key == "versions") return contains(gameVersions(p), value);
    if (key == "categories") return contains(p.categories, value);
    if (key == "project_id") return p.id == value;
    return false;
  }

  // Validates everything first, then filters, sorts and cuts out one page. Absent facets become an
  // empty array, which lets every project through to the text query.
  Reply search(const Request& req) const {
    std::string query = lower(param(req, "query"));
    std::string facetsText = param(req, "facets");
    json facets = facetsText.empty() ? json::array() : json::parse(facetsText, nullptr, false);
    if (!facets.is_array()) return errorReply(400, "invalid_input", "Invalid facets");
    std::vector<std::vector<std::string>> groups;
    for (const auto& g : facets) {
      if (!g.is_array()) return errorReply(400, "invalid_input", "Invalid facets");
      std::vector<std::string> group;
      for (const auto& f : g) {
        if (!f.is_string()) return errorReply(400, "invalid_input", "Invalid facets");
        std::string facet = f.get<std::string>();
        // Checked while parsing, so a rejected facet answers 400 even when no project would have
        // matched. The text must equal the one given to rejectFacet() exactly.
        if (contains(rejected, facet)) {
          return errorReply(400, "invalid_input", "Invalid facet " + facet);
        }
        group.push_back(facet);
      }
      groups.push_back(std::move(group));
    }
    // atoll gives 0 for text that does not start with a number, so such an offset means the first
    // page and such a limit an empty page.
    int64_t offset = std::atoll(param(req, "offset").c_str());
    std::string limitText = param(req, "limit");
    int64_t limit = limitText.empty() ? 10 : std::atoll(limitText.c_str());
    if (limit > 100 || offset < 0 || limit < 0) {
      return errorReply(400, "invalid_input", "Invalid limit or offset");
    }

    std::vector<const ModrinthProject*> hits;
    for (const auto& p : projects) {
      bool ok = true;
      // Facets inside one array are OR'd, the arrays AND'ed.
      for (const auto& group : groups) {
        // Example: [["categories:fabric","categories:quilt"],["versions:1.20.1"]] keeps projects
        // that have either loader category and also that game version. An empty inner array
        // matches nothing, because this starts out false.
        bool any = false;
        for (const auto& f : group) any = any || facetMatches(p, f);
        ok = ok && any;
      }
      if (ok && !query.empty()) {
        ok = lower(p.title).find(query) != std::string::npos ||
             lower(p.description).find(query) != std::string::npos ||
             lower(p.slug).find(query) != std::string::npos;
      }
      if (ok) hits.push_back(&p);
    }
    // Any other index value leaves the hits in the order the projects were added. The stable sort
    // keeps that order between equal download counts too.
    if (param(req, "index") == "downloads") {
      std::stable_sort(hits.begin(), hits.end(),
                       [](auto* a, auto* b) { return a->downloads > b->downloads; });
    }
    json out = json::array();
    // With 25 hits, offset 20 and limit 10, this sends hits 20 to 24. An offset past the end gives
    // an empty page, while total_hits still reports all 25.
    for (int64_t i = offset; i < static_cast<int64_t>(hits.size()) && i < offset + limit; ++i) {
      out.push_back(hitJSON(*hits[static_cast<size_t>(i)]));
    }
    return jsonReply(json{{"hits", out},
                          {"offset", offset},
                          {"limit", limit},
                          {"total_hits", static_cast<int64_t>(hits.size())}});
  }

  // api() takes paths ending in "/version" before calling this, so a slash still present here
  // means a route that is not served, and the answer is 404.
  Reply projectRoutes(const std::string& rest) const {
    // rest: "{id|slug}" or "{id|slug}/version"
    auto slash = rest.find('/');
    std::string ref = unescape(rest.substr(0, slash));
    const ModrinthProject* p = find(ref);
    if (!p) return Reply{404, {}, ""};
    if (slash != std::string::npos) return Reply{404, {}, ""};
    return jsonReply(projectJSON(*p));
  }

  // Keeps the stored order, so the reply is newest first only if the project was added that way.
  Reply versions(const Request& req, const ModrinthProject& p) const {
    ListParam loaders = listParam(req, "loaders");
    ListParam games = listParam(req, "game_versions");
    if (!loaders.valid || !games.valid) {
      return errorReply(400, "invalid_input", "Invalid filter");
    }
    json out = json::array();
    for (const auto& v : p.versions) {
      if (!matches(v, loaders, games)) continue;
      out.push_back(versionJSON(p, v));
    }
    return jsonReply(out);
  }

  // Values within one filter are alternatives, but both filters must pass: loaders [fabric, quilt]
  // with games [1.20.1] needs one of the loaders and that game version.
  static bool matches(const ModrinthVersion& v, const ListParam& loaders, const ListParam& games) {
    auto anyOf = [](const std::vector<std::string>& have, const std::vector<std::string>& want) {
      for (const auto& w : want) {
        if (contains(have, w)) return true;
      }
      return false;
    };
    if (loaders.given && !loaders.values.empty() && !anyOf(v.loaders, loaders.values)) return false;
    if (games.given && !games.values.empty() && !anyOf(v.gameVersions, games.values)) return false;
    return true;
  }

  // The project and version whose file has the hash.
  std::pair<const ModrinthProject*, const ModrinthVersion*> byHash(const std::string& sha1) const {
    // If several files have the same content, the first in order of adding wins. Only the argument
    // is lowered, so the stored digests have to be lowercase already.
    for (const auto& p : projects) {
      for (const auto& v : p.versions) {
        for (const auto& f : v.files) {
          if (f.sha1 == lower(sha1)) return {&p, &v};
        }
      }
    }
    return {nullptr, nullptr};
  }

  // Serves both hash lookups. Without update, each hash maps to the version that holds the file;
  // with it, to the first version of the same project that passes the filters, which may be the
  // one already held.
  Reply versionFiles(const Request& req, bool update) const {
    if (req.method != "POST") return Reply{405, {}, ""};
    json body = json::parse(req.body, nullptr, false);
    // The order of the tests matters: indexing with a name throws on a body that is not an object,
    // and on an object it would insert a missing member.
    if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array() ||
        !body.contains("algorithm") || body["algorithm"] != "sha1") {
      return errorReply(400, "invalid_input", "Invalid request body");
    }
    ListParam loaders, games;
    if (update) {
      // std::pair turns both names into const char*, giving the two entries one type although the
      // literals differ in length. A missing or null filter stays not given.
      for (auto [key, slot] :
           {std::pair{"loaders", &loaders}, std::pair{"game_versions", &games}}) {
        if (!body.contains(key) || body[key].is_null()) continue;
        if (!body[key].is_array()) return errorReply(400, "invalid_input", "Invalid filter");
        slot->given = true;
        for (const auto& v : body[key]) {
          if (v.is_string()) slot->values.push_back(v.get<std::string>());
        }
      }
    }
    json out = json::object();
    for (const auto& h : body["hashes"]) {
      if (!h.is_string()) continue;
      auto [p, v] = byHash(h.get<std::string>());
      // Unknown hashes are left out of the reply instead of failing the request, as are hashes
      // whose project has no version passing the filters.
      if (!p) continue;
      if (!update) {
        // The key is the hash as the caller wrote it, not the lowered form used for the lookup, so
        // the caller can find its own entry again.
        out[h.get<std::string>()] = versionJSON(*p, *v);
        continue;
      }
      // Takes the first match and stops, which is why a project's versions must be stored newest
      // first.
      for (const auto& newest : p->versions) {
        if (matches(newest, loaders, games)) {
          out[h.get<std::string>()] = versionJSON(*p, newest);
          break;
        }
      }
    }
    return jsonReply(out);
  }

  Reply projectsByIds(const Request& req) const {
    // A missing parameter is empty text, which does not parse, so it answers 400. Unknown ids are
    // skipped, and the reply follows the order of the ids asked for.
    json ids = json::parse(param(req, "ids"), nullptr, false);
    if (!ids.is_array()) return errorReply(400, "invalid_input", "Invalid ids");
    json out = json::array();
    for (const auto& id : ids) {
      if (!id.is_string()) continue;
      if (const auto* p = find(id.get<std::string>())) out.push_back(projectJSON(*p));
    }
    return jsonReply(out);
  }

  Reply api(const Request& req, std::string_view base) {
    std::lock_guard lock(mu);
    // Logged before routing, so requests() also shows calls that end in an error. Downloads of
    // project files do not come through here and are not in this log.
    log.push_back(req);
    // The base has no trailing slash, so "/v2/search" leaves "/search" and both hosts share the
    // comparisons below.
    std::string rest = req.path.substr(base.size());
    if (rest == "/search") return search(req);
    if (rest == "/projects") return projectsByIds(req);
    if (rest == "/version_files") return versionFiles(req, false);
    if (rest == "/version_files/update") return versionFiles(req, true);
    if (rest.starts_with("/project/")) {
      // 9 is the length of "/project/" and the 8 below that of "/version": "/project/AAAA/version"
      // leaves "AAAA/version", then "AAAA".
      std::string tail = rest.substr(9);
      if (tail.ends_with("/version")) {
        const ModrinthProject* p = find(unescape(tail.substr(0, tail.size() - 8)));
        if (!p) return Reply{404, {}, ""};
        return versions(req, *p);
      }
      return projectRoutes(tail);
    }
    return Reply{404, {}, ""};
  }
};

FakeModrinth::FakeModrinth(Upstream& up) : impl_(std::make_shared<Impl>()) {
  impl_->up = &up;
  // The handlers stay registered with the upstream and may outlive this object. A weak pointer
  // lets them answer 503 once it is gone, while lock() keeps Impl alive for a request already
  // under way.
  std::weak_ptr<Impl> weak = impl_;
  for (std::string base : {"/v2", "/mirror/modrinth/v2"}) {
    up.handlePrefix(base + "/", [weak, base](const Request& req) {
      auto impl = weak.lock();
      if (!impl) return Reply{503, {}, ""};
      return impl->api(req, base);
    });
  }
}

FakeModrinth::~FakeModrinth() = default;

// Works on its own copy, so the caller must use the returned project to see the addresses and
// digests; any values passed in for them are overwritten.
ModrinthProject FakeModrinth::add(ModrinthProject project) {
  for (auto& v : project.versions) {
    for (auto& f : v.files) {
      f.sha1 = crypto::sha1Hex(f.content);
      f.sha512 = crypto::sha512Hex(f.content);
      f.url = modrinthFileURL(project.id, v.id, f.filename);
      // The host is cut off without a slash, so the path starts with "/data/". The same bytes are
      // put under "/mirror" for the mirror host.
      std::string path = f.url.substr(std::string_view("https://cdn.modrinth.com").size());
      impl_->up->put(path, f.content);
      impl_->up->put("/mirror" + path, f.content);
    }
  }
  // Taken only after the files are handed over, so the API does not list a new project before its
  // files have been put.
  std::lock_guard lock(impl_->mu);
  for (auto& p : impl_->projects) {
    if (p.id == project.id) {
      // Replacing in place keeps the project's position, and with it the order of search results.
      p = project;
      return project;
    }
  }
  impl_->projects.push_back(project);
  return project;
}

void FakeModrinth::rejectFacet(std::string facet) {
  std::lock_guard lock(impl_->mu);
  impl_->rejected.push_back(std::move(facet));
}

// The mirror maps to a subfolder: its "/modrinth/v2/search" arrives as
// "/mirror/modrinth/v2/search", the second prefix registered by the constructor. The address is
// asked of the upstream on each call.
std::string FakeModrinth::rewriteJSON() const {
  std::string base = impl_->up->url("");
  return json{{"https://api.modrinth.com/", base + "/"},
              {"https://cdn.modrinth.com/", base + "/"},
              {"https://mod.mcimirror.top/", base + "/mirror/"}}
      .dump();
}

// Returns copies, so the result stays usable after clearRequests() or further traffic. The prefix
// is compared with the full path, so "/v2/" selects the official host and "/mirror/" the mirror.
std::vector<Request> FakeModrinth::requests(std::string_view pathPrefix) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    if (r.path.starts_with(pathPrefix)) out.push_back(r);
  }
  return out;
}

void FakeModrinth::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Splits before decoding, so an escaped "&" or "=" inside a value does not break it up:
// "a=1%262&b" gives ("a", "1&2") and ("b", "").
std::vector<std::pair<std::string, std::string>> FakeModrinth::queryParams(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    out.emplace_back(unescape(part.substr(0, eq)),
                     eq == std::string_view::npos ? "" : unescape(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The first parameter of that name wins. An absent one and an empty one both give "", so callers
// cannot tell them apart.
std::string FakeModrinth::param(const Request& req, std::string_view name) {
  for (const auto& [k, v] : queryParams(req.query)) {
    if (k == name) return v;
  }
  return "";
}

}  // namespace qv::fake
