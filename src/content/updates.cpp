#include "content/updates.hpp"

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "content/catalogue.hpp"
#include "content/content_folder.hpp"
#include "content/identify.hpp"
#include "content/post_json.hpp"
#include "core/path.hpp"
#include "core/single_name.hpp"
#include "downloads/transfer.hpp"
#include "files/routines.hpp"
#include "gamedata/game_version.hpp"
#include "platform/fs.hpp"
#include "platform/rooted_dir.hpp"

namespace qv::content {

namespace {

using ojson = nlohmann::ordered_json;

// Changes ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Replacement {
  std::string oldRel, newRel;  // below the run folder
  bool sameName = false;       // the names differ at most in letter case
};

std::string_view kindWord(std::string_view kind) {
  if (kind == "mod") return "模组";
  if (kind == "resourcepack") return "资源包";
  if (kind == "shader") return "光影";
  return "";
}

}  // namespace

// The icon is the one member left out when empty; updateFromJSON reads the missing key back as an
// empty string.
ojson toJSON(const ContentUpdate& u) {
  ojson out{{"file", u.File}, {"title", u.Title}};
  if (!u.Icon.empty()) out["icon"] = u.Icon;
  out["from"] = u.From;
  out["to"] = u.To;
  out["project"] = u.Project;
  out["url"] = u.URL;
  out["filename"] = u.Filename;
  out["sha1"] = u.SHA1;
  out["size"] = u.Size;
  return out;
}

std::vector<std::string> updateLoaders(std::string_view kind, std::string_view loader) {
  if (kind == "shader") return {"iris", "optifine", "canvas", "vanilla"};
  if (kind == "resourcepack") return {"minecraft"};
  if (loader == "quilt") return {"quilt", "fabric"};  // Quilt runs most Fabric mods
  if (!loader.empty()) return {std::string(loader)};
  // Reached without a loader for "mod" or an unlisted kind; for mods CheckUpdates then reports no
  // updates.
  return {};
}

Result<std::vector<ContentUpdate>> CheckUpdates(const Context& ctx, const std::string& runDir,
                                                std::string_view kind, std::string_view game,
                                                std::string_view loader) {
  Identified known = Identify(ctx, runDir, kind);
  if (known.err) return fail(*known.err);

  std::vector<const ContentItem*> items;
  for (const auto& item : known.items) {
    if (!item.Project.empty() && !item.SHA1.empty()) items.push_back(&item);
  }
  std::vector<std::string> loaders = updateLoaders(kind, loader);
  if (items.empty() || (kind == "mod" && loaders.empty())) return std::vector<ContentUpdate>{};

  ojson req = ojson::object();
  ojson hashes = ojson::array();
  for (const auto* item : items) hashes.push_back(item->SHA1);
  req["hashes"] = hashes;
  req["algorithm"] = "sha1";
  req["loaders"] = loaders.empty() ? ojson(nullptr) : ojson(loaders);
  if (std::string v = versionInText(game); !v.empty())
    req["game_versions"] = ojson::array({std::string(game)});

  ojson answer;
  if (auto r = PostJSON(ctx, apiURL("/version_files/update"), req, answer); !r) {
    return fail(Error::wrap("检查更新失败：", std::move(r.error())));
  }

  std::unordered_map<std::string, const ContentItem*> byHash;
  std::unordered_map<std::string, std::string> installedVersion;
  for (const auto* item : items) {
    byHash[lower(item->SHA1)] = item;
    if (auto id = identification(ctx, item->SHA1)) installedVersion[item->SHA1] = id->Version;
  }

  std::vector<ContentUpdate> out;
  if (!answer.is_object()) return out;
  for (const auto& [h, doc] : answer.items()) {
    auto it = byHash.find(lower(h));
    if (it == byHash.end()) continue;
    const ContentItem& item = *it->second;
    MRVersion v = versionFromJSON(doc);
    if (v.ID.empty() || v.ID == installedVersion[item.SHA1]) continue;
    const MRFile* f = v.primaryFile();
    if (!f || lower(f->sha1()) == lower(item.SHA1)) continue;
    ContentUpdate u;
    u.File = item.File;
    u.Title = item.Title;
    u.Icon = item.Icon;
    u.From = item.Version;
    u.Project = item.Project;
    u.To = v.Number;
    u.URL = f->URL;
    u.Filename = safeName(f->Filename);
    u.SHA1 = f->sha1();
    u.Size = f->Size;
    out.push_back(std::move(u));
  }
  return out;
}

std::pair<int, Status> ApplyUpdates(const Context& ctx, const std::string& runDir,
                                    std::string_view kind,
                                    const std::vector<ContentUpdate>& updates, int workers,
                                    const Reporter& report) {
  std::string dir = contentDir(runDir, kind);
  std::string folder(kindFolder(kind));
  std::vector<dl::File> files;
  std::vector<Replacement> pairs;
  for (const auto& u : updates) {
    if (!u.URL.starts_with("https://") && !u.URL.starts_with("http://")) continue;
    std::string newName = u.Filename;
    // A disabled mod stays disabled after its update.
    if (lower(u.File).ends_with(".disabled")) newName += ".disabled";
    // One entry of the content folder each: a name with a separator could
    // reach through a folder link inside it.
    if (!isSingleName(u.File) || !isSingleName(newName)) continue;
    Replacement r{folder + "/" + u.File, folder + "/" + newName, lower(u.File) == lower(newName)};
    // An update under the same name goes to a side file first: the transfer
    // engine would take the old file of the same size for the new one, and a
    // failed download must leave the old file alone.
    std::string dest = path::join(dir, r.sameName ? newName + ".update" : newName);
    files.push_back(dl::File{u.URL, dest, u.SHA1, u.Size, {}, runDir});
    pairs.push_back(std::move(r));
  }
  if (files.empty()) return {0, {}};

  std::string label = "更新 " + std::to_string(files.size()) + " 个" + std::string(kindWord(kind));
  Status batch = dl::Batch(ctx, label, files, workers, report);
  // The swap happens inside the run folder: an old file that is a link is
  // removed or replaced itself, and a content folder that leads out of the
  // run folder is not touched.
  auto run = fs::RootedDir::open(runDir);
  if (!run) return {0, batch ? Status(fail(run.error())) : batch};
  int replaced = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Replacement& r = pairs[i];
    if (r.sameName) {
      std::string side = r.newRel + ".update";
      bool ok = files[i].Present(dl::Verify::On) && run->rename(side, r.oldRel);
      if (!ok) (void)run->remove(side);
      if (ok) ++replaced;
      continue;
    }
    if (!files[i].Present(dl::Verify::Off)) continue;
    (void)run->remove(r.oldRel);
    ++replaced;
  }
  return {replaced, batch};
}

}  // namespace qv::content
