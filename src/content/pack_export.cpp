#include "content/pack_export.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "content/catalogue.hpp"
#include "content/content_folder.hpp"
#include "content/identify.hpp"
#include "content/modpack.hpp"
#include "content/pack_reader.hpp"
#include "content/post_json.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "downloads/sources.hpp"
#include "files/zip_writer.hpp"
#include "platform/crypto.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::content {

namespace {

constexpr size_t kProjectBatch = 200;
constexpr size_t kHashBatch = 400;
// The longest file name the usual file systems take is 255 bytes on Linux
// and 255 UTF-16 units on Windows (never more than the bytes of the same
// name); the archive is first written beside it as "<name>.XXXXXX".
constexpr size_t kMaxFileNameBytes = 255 - 7;

// The kinds a pack index can carry as downloads.
constexpr std::string_view kIndexedKinds[] = {"mod", "resourcepack", "shader"};

struct Sides {
  std::string client = "required", server = "required";
};

std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The catalogue's side words are the index's, except "unknown".
std::string sideWord(const std::string& s) {
  return s == "optional" || s == "unsupported" ? s : std::string("required");
}

std::unordered_map<std::string, Sides> projectSides(const Context& ctx,
                                                    const std::vector<std::string>& ids) {
  std::unordered_map<std::string, Sides> out;
  for (size_t i = 0; i < ids.size(); i += kProjectBatch) {
    json batch = json::array();
    for (size_t k = i; k < std::min(ids.size(), i + kProjectBatch); ++k) batch.push_back(ids[k]);
    nlohmann::json doc;
    // Without the sides a file is marked required on both, which every
    // launcher installs.
    if (!dl::GetJSON(ctx, apiURL("/projects?ids=" + escapeQueryComponent(encodeJSON(batch))), doc))
      continue;
    if (!doc.is_array()) continue;
    for (const auto& p : doc) {
      if (!p.is_object()) continue;
      json o(p);
      out[text(o, "id")] =
          Sides{sideWord(text(o, "client_side")), sideWord(text(o, "server_side"))};
    }
  }
  return out;
}

// The catalogue's download address of each known file, by its SHA-1.
Result<std::unordered_map<std::string, std::pair<std::string, std::string>>> catalogueFiles(
    const Context& ctx, const std::vector<std::string>& hashes) {
  std::unordered_map<std::string, std::pair<std::string, std::string>> out;  // sha1 → url, project
  for (size_t i = 0; i < hashes.size(); i += kHashBatch) {
    json batch = json::array();
    for (size_t k = i; k < std::min(hashes.size(), i + kHashBatch); ++k) batch.push_back(hashes[k]);
    json answer;
    QV_TRY_STATUS(PostJSON(ctx, apiURL("/version_files"),
                           json{{"hashes", batch}, {"algorithm", "sha1"}}, answer));
    if (!answer.is_object()) continue;
    for (const auto& [hash, v] : answer.items()) {
      MRVersion version = versionFromJSON(v);
      for (const auto& f : version.Files) {
        // Only an https address is one the import takes back.
        if (f.sha1() == hash && f.URL.starts_with("https://")) {
          out[hash] = {f.URL, version.ProjectID};
          break;
        }
      }
    }
  }
  return out;
}

struct Digests {
  std::string sha1, sha512;
  int64_t size = 0;
};

// Both digests of the file as it is on disk, never through a link.
Result<Digests> digestsOf(const fs::RootedDir& run, const std::string& rel) {
  fs::FileReader f = QV_TRY(run.openFile(rel, fs::kNoSizeCap, fs::LastLink::Refuse));
  crypto::Sha1 s1;
  crypto::Sha512 s512;
  std::string buf(1 << 16, '\0');
  int64_t total = 0;
  for (;;) {
    size_t n = QV_TRY(f.read(buf.data(), buf.size()));
    if (n == 0) break;
    s1.update(buf.data(), n);
    s512.update(buf.data(), n);
    total += static_cast<int64_t>(n);
  }
  return Digests{s1.hexDigest(), s512.hexDigest(), total};
}

// A name an archive entry carries as itself: well-formed UTF-8 (no stray or
// missing continuation bytes, overlong forms, surrogates or code points past
// U+10FFFF) without control characters. Other names libzip refuses, and
// another system would read them as a different name or not at all.
bool storableName(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    size_t len = b < 0x80                 ? 1
                 : b >= 0xC2 && b <= 0xDF ? 2
                 : b >= 0xE0 && b <= 0xEF ? 3
                 : b >= 0xF0 && b <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    auto second = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) ||
        (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string iconName(const std::string& type) {
  if (type == "image/jpeg") return "icon.jpg";
  if (type == "image/gif") return "icon.gif";
  if (type == "image/webp") return "icon.webp";
  return "icon.png";
}

Result<std::string> writePack(const Context& ctx, const PackExport& pack) {
  fs::RootedDir run = QV_TRY(fs::RootedDir::open(pack.runDir));

  // Each include must name something; checking first means a typo writes nothing.
  for (const auto& inc : pack.include) {
    if (!run.lstat(inc.str())) return fail(Error::msg("找不到 " + inc.str()));
  }

  struct Known {
    std::string rel, sha1;
  };
  std::vector<Known> known;
  std::vector<std::string> hashes;
  for (std::string_view kind : kIndexedKinds) {
    Identified found = Identify(ctx, pack.runDir, kind);
    QV_TRY_STATUS(ctx.check());
    // Without the catalogue every file would look unknown and silently drop
    // out of the pack.
    if (found.err) return fail(*found.err);
    for (const auto& item : found.items) {
      // A disabled file has no place in an index; the player can tick it.
      if (!item.Enabled || item.Project.empty() || item.SHA1.empty()) continue;
      known.push_back({std::string(kindFolder(kind)) + "/" + item.File, item.SHA1});
      hashes.push_back(item.SHA1);
    }
  }
  auto files = QV_TRY(catalogueFiles(ctx, hashes));
  std::vector<std::string> projects;
  for (const auto& [hash, f] : files) projects.push_back(f.second);
  auto sides = projectSides(ctx, projects);

  json indexFiles = json::array();
  std::set<std::string> indexed;
  for (const auto& k : known) {
    auto f = files.find(k.sha1);
    if (f == files.end()) continue;
    Digests d = QV_TRY(digestsOf(run, k.rel));
    // The file changed since it was identified: it is not the catalogue's any more.
    if (d.sha1 != k.sha1) continue;
    Sides s = sides.count(f->second.second) ? sides[f->second.second] : Sides{};
    indexFiles.push_back(json{{"path", k.rel},
                              {"hashes", json{{"sha1", d.sha1}, {"sha512", d.sha512}}},
                              {"env", json{{"client", s.client}, {"server", s.server}}},
                              {"downloads", json::array({f->second.first})},
                              {"fileSize", d.size}});
    indexed.insert(k.rel);
  }

  json deps = json{{"minecraft", pack.game}};
  if (auto l = loaderDependency(pack.game, pack.loader, pack.loaderVersion); !l.key.empty())
    deps[l.key] = l.value;
  json index = json{{"formatVersion", 1},
                    {"game", "minecraft"},
                    {"versionId", pack.versionId.empty() ? std::string("1.0.0") : pack.versionId},
                    {"name", pack.name},
                    {"files", indexFiles},
                    {"dependencies", deps}};

  fs::RootedDir out = QV_TRY(fs::RootedDir::openOrCreate(pack.exportsDir));
  std::string fileName =
      pack.fileName.empty() ? exportFileName(pack.exportsDir, pack.name) : pack.fileName;
  ZipWriter zip = QV_TRY(ZipWriter::create(out, fileName));
  QV_TRY_STATUS(zip.addBytes("modrinth.index.json", encodeJSON(index, 2)));
  if (!pack.icon.empty()) QV_TRY_STATUS(zip.addBytes(iconName(pack.iconType), pack.icon));
  auto comesBack = [](const std::string& rel) {
    return storableName(rel) && overridePathAccepted(rel);
  };
  // A file that is already a download is not copied again.
  auto notIndexed = [&](const std::string& rel) { return !indexed.count(rel); };
  for (const auto& inc : pack.include) {
    auto e = QV_TRY(run.lstat(inc.str()));
    if (e.type == fs::EntryType::Dir) {
      QV_TRY_STATUS(
          zip.addTree(ctx, run, inc.str(), "overrides/" + inc.str() + "/", [&](const fs::Entry& f) {
            // What would not come back as it is (a backslash reads as a
            // folder elsewhere) has no place in the pack; the lock a running
            // game holds on its save means nothing to another machine.
            std::string rel = inc.str() + "/" + f.name;
            return notIndexed(rel) && comesBack(rel) && path::baseName(f.name) != "session.lock";
          }));
    } else if (e.type == fs::EntryType::File && notIndexed(inc.str()) && comesBack(inc.str())) {
      e.name = inc.str();
      QV_TRY_STATUS(zip.addFile(run, e, "overrides/" + inc.str()));
    }
  }
  return zip.close(ctx);
}

}  // namespace

std::string exportFileName(const std::string& exportsDir, const std::string& packName) {
  std::string base = sanitizeName(packName);
  auto taken = [&](const std::string& name) {
    auto dir = fs::RootedDir::open(exportsDir);
    return dir && dir->lstat(name).has_value();
  };
  // A long pack name is cut, at a character, so the file can be made; the
  // index keeps the whole name.
  auto named = [&](const std::string& suffix) {
    size_t keep = std::min(base.size(), kMaxFileNameBytes - suffix.size());
    while (keep > 0 && keep < base.size() &&
           (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
      --keep;
    return base.substr(0, keep) + suffix;
  };
  std::string name = named(".mrpack");
  for (int n = 2; taken(name); ++n) name = named(" (" + std::to_string(n) + ").mrpack");
  return name;
}

LoaderDependency loaderDependency(const std::string& game, const std::string& loader,
                                  const std::string& loaderVersion) {
  if (loader == "fabric") return {"fabric-loader", loaderVersion};
  if (loader == "quilt") return {"quilt-loader", loaderVersion};
  if (loader == "neoforge") return {"neoforge", loaderVersion};
  if (loader == "forge") {
    // The index holds Forge's own version; the import puts the game in front again.
    std::string prefix = game + "-";
    return {"forge", loaderVersion.starts_with(prefix) ? loaderVersion.substr(prefix.size())
                                                       : loaderVersion};
  }
  return {};
}

Result<std::string> exportPack(const Context& ctx, const PackExport& pack) {
  auto written = writePack(ctx, pack);
  if (!written) {
    if (ctx.done()) return fail(*ctx.err());
    return fail(Error::wrap("导出整合包失败：", written.error()));
  }
  return written;
}

}  // namespace qv::content
