#pragma once
// A loopback stand-in for the Modrinth API v2 and its CDN, served by the fake
// upstream and shaped after the API's published description: search with
// facets parsed and honoured (a rejected facet answers 400 as the real API
// does for a value it does not know), project, project versions with the
// loaders and game_versions filters, version_files and version_files/update
// (POST, by SHA-1) and projects?ids=. Project files are real bytes served
// under the CDN's paths, so every announced SHA-1 and size is true.
//
// The API is served at "/v2/" (official host) and "/mirror/modrinth/v2/"
// (mirror), files at "/data/" and "/mirror/data/"; rewrite() points the real
// hosts there. Faults of the upstream apply by path as usual, so a fault on
// "/v2/" hits only the official host.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "upstream.hpp"

namespace qv::fake {

struct ModrinthFile {
  std::string filename;
  std::string content;
  bool primary = true;
  // Filled by add(): the announced address (official CDN form) and digest.
  std::string url;
  std::string sha1;
  std::string sha512;
};

struct ModrinthDependency {
  std::string projectId;
  std::string versionId;
  std::string type = "required";
};

struct ModrinthVersion {
  std::string id;
  std::string number;
  std::vector<std::string> gameVersions;
  std::vector<std::string> loaders;
  std::vector<ModrinthFile> files;
  std::vector<ModrinthDependency> dependencies;
};

struct ModrinthProject {
  std::string id;
  std::string slug;
  std::string title;
  std::string type = "mod";  // "mod", "resourcepack", "shader", "datapack", "modpack"
  std::string description;
  std::string author = "tester";
  std::string icon;
  int64_t downloads = 0;
  std::vector<std::string> categories;    // loaders included, as the catalogue has them
  std::vector<ModrinthVersion> versions;  // newest first
};

class FakeModrinth {
 public:
  explicit FakeModrinth(Upstream& up);
  ~FakeModrinth();
  FakeModrinth(const FakeModrinth&) = delete;
  FakeModrinth& operator=(const FakeModrinth&) = delete;

  // Adds (or replaces) a project and serves its files; returns it with the
  // files' addresses and digests filled in.
  ModrinthProject add(ModrinthProject project);
  // A search carrying this facet (such as "versions:1.99") answers 400.
  void rejectFacet(std::string facet);

  // The QUILLAVEN_ENDPOINTS object (JSON text) for the API, CDN and mirror hosts.
  std::string rewriteJSON() const;

  // Requests seen under a path prefix, in arrival order.
  std::vector<Request> requests(std::string_view pathPrefix = "/") const;
  void clearRequests();

  // The decoded query parameters of a request ("+" and %XX undone).
  static std::vector<std::pair<std::string, std::string>> queryParams(std::string_view query);
  static std::string param(const Request& req, std::string_view name);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The official CDN address of a project file.
std::string modrinthFileURL(const std::string& projectId, const std::string& versionId,
                            const std::string& filename);

}  // namespace qv::fake
