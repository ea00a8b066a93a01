/*
 * Turns a diagnosis into ordered JSON for the front-end. Unset optional fields leave no key at
 * all, so a reader must test for the key, not for an empty string; suspects keep the order they
 * were given.
 */
#include "launch/diagnosis.hpp"

#include "core/json_text.hpp"

namespace qv {

void to_json(json& out, const Diagnosis& d) {
  out = json::object();
  out["title"] = d.Title;
  out["detail"] = d.Detail;
  auto optional = [&](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  optional("fix", d.Fix);
  optional("fixArg", d.FixArg);
  optional("fixLabel", d.FixLabel);
  optional("evidence", d.Evidence);
  optional("report", d.Report);
  if (!d.suspects.empty()) {
    json list = json::array();
    for (const auto& m : d.suspects) {
      json one = {{"name", m.Name}, {"file", m.File}};
      if (!m.ID.empty()) one["id"] = m.ID;
      list.push_back(std::move(one));
    }
    out["suspects"] = std::move(list);
  }
}

}  // namespace qv
