// mods.toml and neoforge.mods.toml, read through toml++. The library throws
// on a syntax error; that ends here as "not this format".
#include <toml++/toml.h>

#include "content/mod_metadata.hpp"

namespace qv::content {

namespace {

template <typename View>
std::string str(const View& v) {
  return std::string(v.value_or(std::string_view()));
}

// Templates that were never filled in at build time say nothing.
std::string filled(std::string s) {
  bool atTemplate = s.size() > 1 && s.front() == '@' && s.back() == '@';
  return s.find("${") != std::string::npos || atTemplate ? std::string() : s;
}

bool requiredDependency(const toml::table& dep) {
  // Older files say mandatory=true|false; newer ones type="required"|"optional"|...
  if (auto type = dep["type"].value<std::string_view>()) return *type == "required";
  return dep["mandatory"].value_or(true);
}

}  // namespace

bool readModsToml(std::string_view text, std::string_view loader, ModMetadata& out) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error&) {
    return false;
  }
  const toml::array* mods = doc["mods"].as_array();
  if (!mods) return false;
  bool neo = loader == "neoforge";
  std::vector<std::string> ids;
  for (const auto& m : *mods) {
    const toml::table* t = m.as_table();
    if (!t) continue;
    std::string id = filled(str((*t)["modId"]));
    if (id.empty()) continue;
    ids.push_back(id);
    if (!out.provides(id)) out.ids.push_back(id);
    if (out.name.empty()) out.name = filled(str((*t)["displayName"]));
    if (out.version.empty()) out.version = filled(str((*t)["version"]));
  }
  if (ids.empty()) return false;
  if (const toml::table* deps = doc["dependencies"].as_table()) {
    for (const auto& id : ids) {
      const toml::array* list = (*deps)[id].as_array();
      if (!list) continue;
      for (const auto& d : *list) {
        const toml::table* dep = d.as_table();
        if (!dep) continue;
        std::string depId = str((*dep)["modId"]);
        if (depId.empty()) continue;
        // A file in the old place that asks for NeoForge was written for NeoForge.
        if (depId == "neoforge") neo = true;
        out.depends.push_back(
            {depId, filled(str((*dep)["versionRange"])), requiredDependency(*dep)});
      }
    }
  }
  if (const toml::array* mixins = doc["mixins"].as_array()) {
    for (const auto& m : *mixins) {
      if (const toml::table* t = m.as_table()) {
        std::string config = str((*t)["config"]);
        if (!config.empty()) out.mixinConfigs.push_back(config);
      }
    }
  }
  if (out.loader.empty()) out.loader = neo ? "neoforge" : "forge";
  return true;
}

}  // namespace qv::content
