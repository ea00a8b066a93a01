/*
 * Builds the Forge and NeoForge version lists for one game version. Each network function fetches
 * the published documents and hands them to a pure function that filters, marks and sorts:
 * forgeVersions ends in forgeList, neoVersions in neoList. Forge needs two sources, one for the
 * builds and one for the recommendation, and has a mirror to fall back on, whereas NeoForge reads
 * a single Maven document.
 */
#include "loaders/forge_catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/endpoints.hpp"
#include "core/url_escape.hpp"
#include "downloads/sources.hpp"
#include "loaders/version_order.hpp"

namespace qv {

namespace {

// For game 1.20.1 NeoForge is published under the artifact name "forge". The choice decides both
// the address that is fetched and how neoList recognises the game's versions.
std::string neoArtifact(const std::string& game) { return game == "1.20.1" ? "forge" : "neoforge"; }

}  // namespace

std::vector<LoaderVersion> forgeList(std::vector<std::string> candidates, const std::string& game,
                                     const std::string& recommended) {
  // The arguments are swapped to sort newest first. Builds that compare equal keep the order in
  // which they were published.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const std::string& a, const std::string& b) {
                     return verLess(forgePart(b, game), forgePart(a, game));
                   });
  std::vector<LoaderVersion> out;
  out.reserve(candidates.size());
  for (auto& c : candidates) {
    // Worked out before `c` is moved from on the next line. The recommendation is matched against
    // the loader part alone, not the full string with the game version.
    bool stable = !recommended.empty() && forgePart(c, game) == recommended;
    out.push_back(LoaderVersion{std::move(c), stable});
  }
  // This applies only when there is no recommendation. If one is given but matches no candidate,
  // no build is marked stable.
  if (recommended.empty() && !out.empty()) out.front().Stable = true;
  return out;
}

std::vector<std::string> forgeMirrorCandidates(const nlohmann::json& list,
                                               const std::string& game) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    auto v = e.find("version");
    if (v == e.end() || !v->is_string()) continue;
    // The mirror gives the parts separately, so they are joined into the form Maven uses: game
    // 1.20.1 and version 47.2.0 give "1.20.1-47.2.0", and a branch "b" would make it
    // "1.20.1-47.2.0-b".
    std::string c = game + "-" + v->get<std::string>();
    auto b = e.find("branch");
    if (b != e.end() && b->is_string() && !b->get<std::string>().empty()) {
      c += "-" + b->get<std::string>();
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<LoaderVersion>> forgeVersions(const Context& ctx, const std::string& game) {
  std::string recommended;
  nlohmann::json promos;
  // The promotions only mark a build, so a failed fetch or an unexpected shape leaves
  // `recommended` empty and the listing goes on.
  if (dl::GetJSON(
          ctx, dl::url(dl::Endpoint::ForgeFiles, "/net/minecraftforge/forge/promotions_slim.json"),
          promos)) {
    if (promos.is_object()) {
      auto p = promos.find("promos");
      if (p != promos.end() && p->is_object()) {
        auto r = p->find(game + "-recommended");
        if (r != p->end() && r->is_string()) recommended = r->get<std::string>();
      }
    }
  }

  std::vector<std::string> candidates;
  nlohmann::json meta;
  Status got = dl::GetJSON(
      ctx, dl::url(dl::Endpoint::ForgeMaven, "/net/minecraftforge/forge/maven-metadata.json"),
      meta);
  // A readable document that lacks the game means there are no builds for it: the list stays empty
  // and the mirror is not asked.
  if (got && meta.is_object()) {
    auto it = meta.find(game);
    if (it != meta.end() && it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) candidates.push_back(v.get<std::string>());
      }
    }
  } else {
    // Kept so that the first source's error is the one reported when the mirror fails too. A
    // cancelled context ends here instead of starting another request.
    Error mavenErr = got ? Error::msg("maven-metadata.json 不是对象") : got.error();
    if (ctx.done()) return fail(*ctx.err());
    nlohmann::json list;
    // The game version comes from the page: it stays one path segment.
    if (!dl::GetJSON(ctx,
                     dl::url(dl::Endpoint::BMCLAPI, "/forge/minecraft/" + escapePathSegment(game)),
                     list)) {
      return fail(mavenErr);
    }
    candidates = forgeMirrorCandidates(list, game);
  }
  return forgeList(std::move(candidates), game, recommended);
}

Result<std::vector<std::string>> mavenMetadataVersions(std::string_view xml) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return fail(fmt::format("maven-metadata.xml 无法解析：{}", parsed.description()));
  std::vector<std::string> out;
  // pugixml returns an empty node for a missing child, so a document without these elements gives
  // an empty list, not an error.
  for (pugi::xml_node v :
       doc.child("metadata").child("versioning").child("versions").children("version")) {
    out.emplace_back(v.child_value());
  }
  return out;
}

std::vector<LoaderVersion> neoList(const std::vector<std::string>& published,
                                   const std::string& game) {
  const bool forgeArtifact = neoArtifact(game) == "forge";
  std::vector<LoaderVersion> out;
  for (const std::string& v : published) {
    // The 1.20.1 versions carry the game as a prefix, as in "1.20.1-47.1.106". For the others
    // NeoGame derives the game from the version itself.
    bool belongs = forgeArtifact ? v.starts_with("1.20.1-") : NeoGame(v) == game;
    if (!belongs) continue;
    bool stable = v.find("beta") == std::string::npos && v.find("alpha") == std::string::npos;
    out.push_back(LoaderVersion{v, stable});
  }
  std::stable_sort(out.begin(), out.end(), [](const LoaderVersion& a, const LoaderVersion& b) {
    return verLess(b.Version, a.Version);
  });
  return out;
}

Result<std::vector<LoaderVersion>> neoVersions(const Context& ctx, const std::string& game) {
  std::string body = QV_TRY(dl::GetBytes(
      ctx, dl::url(dl::Endpoint::NeoForgeMaven,
                   "/releases/net/neoforged/" + neoArtifact(game) + "/maven-metadata.xml")));
  auto published = QV_TRY(mavenMetadataVersions(body));
  return neoList(published, game);
}

}  // namespace qv
