/*
 * Decides whether a rule list lets an item through, by testing the rules in order against the host
 * and the feature map.
 */
#include "gamedata/rules.hpp"

namespace qv {

namespace {
bool matches(const Rule& r, const FeatureMap* features, const platform::HostFacts& system) {
  if (r.OS) {
    if (!r.OS->Name.empty() && r.OS->Name != system.osName) return false;
    if (!r.OS->Arch.empty() && r.OS->Arch != system.arch) return false;
  }
  for (const auto& [name, wanted] : r.Features) {
    // With no map, a rule that wants false still matches.
    bool have = false;
    if (features) {
      auto it = features->find(name);
      if (it != features->end()) have = it->second;
    }
    if (have != wanted) return false;
  }
  return true;
}
}  // namespace

bool ruleAllows(const std::vector<Rule>& rules, const FeatureMap* features,
                const platform::HostFacts& system) {
  if (rules.empty()) return true;
  // Allow without conditions, then disallow for "osx": false on osx, true elsewhere.
  bool allowed = false;
  for (const Rule& r : rules) {
    if (matches(r, features, system)) allowed = r.Action == "allow";
  }
  return allowed;
}

}  // namespace qv
