/*
 * Converts the version list between its records and JSON, key by key and in list order. Decoding
 * notes a wrong type in one flag and goes on, then refuses the whole list at the end, so a caller
 * gets a full manifest or an error, not a partial one.
 */
#include "gamedata/manifest.hpp"

#include <fmt/format.h>

#include "core/json_text.hpp"

namespace qv {

json manifestToJSON(const Manifest& m) {
  json versions = json::array();
  for (const ManifestVersion& v : m.Versions) {
    versions.push_back(json{{"id", v.ID},
                            {"type", v.Type},
                            {"url", v.URL},
                            {"sha1", v.SHA1},
                            {"releaseTime", v.ReleaseTime}});
  }
  return json{{"latest", json{{"release", m.Latest.Release}, {"snapshot", m.Latest.Snapshot}}},
              {"versions", std::move(versions)}};
}

Result<Manifest> manifestFromJSON(const json& doc) {
  if (!doc.is_object()) return fail("版本列表不是 JSON 对象");
  Manifest m;
  bool ok = true;
  if (const json* latest = findMember(doc, "latest")) {
    ok &= latest->is_object();
    ok &= readString(*latest, "release", m.Latest.Release);
    ok &= readString(*latest, "snapshot", m.Latest.Snapshot);
  }
  if (const json* list = findMember(doc, "versions")) {
    if (!list->is_array()) return fail("版本列表的 \"versions\" 类型不对");
    for (const json& item : *list) {
      ManifestVersion v;
      // A null entry skips the reads but is still stored, as a blank record.
      if (!item.is_null()) {
        ok &= item.is_object();
        ok &= readString(item, "id", v.ID);
        ok &= readString(item, "type", v.Type);
        ok &= readString(item, "url", v.URL);
        ok &= readString(item, "sha1", v.SHA1);
        ok &= readString(item, "releaseTime", v.ReleaseTime);
      }
      m.Versions.push_back(std::move(v));
    }
  }
  // `ok &=` can't turn false back into true, so one bad member in a late entry refuses the list.
  if (!ok) return fail("版本列表中有类型不对的项");
  return m;
}

}  // namespace qv
