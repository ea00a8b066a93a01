#pragma once
// Mojang's version manifest: the list of every game version with the URL of
// its document. The page receives it unchanged, so these keys are what it reads.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv {

struct ManifestLatest {
  std::string Release;   // id of the newest release
  std::string Snapshot;  // id of the newest snapshot
};

struct ManifestVersion {
  std::string ID;
  std::string Type;
  std::string URL;
  std::string SHA1;
  std::string ReleaseTime;
};

struct Manifest {
  ManifestLatest Latest;
  std::vector<ManifestVersion> Versions;
};

nlohmann::ordered_json manifestToJSON(const Manifest& m);
// Fails when the text is not a manifest object or a member has the wrong type.
Result<Manifest> manifestFromJSON(const nlohmann::ordered_json& doc);

}  // namespace qv
