#include "content/modpack.hpp"

#include <fmt/chrono.h>
#include <zip.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "content/instance_creation.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "downloads/transfer.hpp"
#include "gamedata/files.hpp"
#include "gamedata/instances.hpp"
#include "platform/fs.hpp"

namespace qv::content {

namespace {

using ojson = nlohmann::ordered_json;

struct IndexFile {
  std::string path;
  std::string sha1;
  bool clientUnsupported = false;
  std::vector<std::string> downloads;
  int64_t size = 0;
};

struct PackIndex {
  std::string name;
  std::map<std::string, std::string> dependencies;
  std::vector<IndexFile> files;
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

std::string text(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

PackIndex decodeIndex(const ojson& doc) {
  PackIndex idx;
  if (!doc.is_object()) return idx;
  idx.name = text(doc, "name");
  if (auto d = doc.find("dependencies"); d != doc.end() && d->is_object()) {
    for (const auto& [k, v] : d->items()) {
      if (v.is_string()) idx.dependencies[k] = v.get<std::string>();
    }
  }
  if (auto files = doc.find("files"); files != doc.end() && files->is_array()) {
    for (const auto& f : *files) {
      if (!f.is_object()) continue;
      IndexFile file;
      file.path = text(f, "path");
      if (auto h = f.find("hashes"); h != f.end() && h->is_object()) file.sha1 = text(*h, "sha1");
      if (auto env = f.find("env"); env != f.end() && env->is_object()) {
        file.clientUnsupported = text(*env, "client") == "unsupported";
      }
      if (auto dl = f.find("downloads"); dl != f.end() && dl->is_array()) {
        for (const auto& u : *dl) {
          if (u.is_string()) file.downloads.push_back(u.get<std::string>());
        }
      }
      if (auto s = f.find("fileSize"); s != f.end() && s->is_number_integer()) {
        file.size = s->get<int64_t>();
      }
      idx.files.push_back(std::move(file));
    }
  }
  return idx;
}

Result<std::string> readEntry(zip_t* z, zip_uint64_t i) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) != 0) return fail(Error::msg(zip_strerror(z)));
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return fail(Error::msg(zip_strerror(z)));
  std::string out;
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      Error e = Error::msg(zip_file_strerror(f));
      zip_fclose(f);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return out;
}

// A symbolic link stored in the archive is never recreated: its "content"
// is a path that could point anywhere.
bool isSymlinkEntry(zip_t* z, zip_uint64_t i) {
  // Unix file-type bits as the archive stores them, whatever system reads it.
  constexpr zip_uint32_t kTypeMask = 0170000, kSymlink = 0120000;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & kTypeMask) == kSymlink;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

PackLoader packLoader(const std::map<std::string, std::string>& deps, const std::string& game) {
  auto value = [&](const char* key) {
    auto it = deps.find(key);
    return it == deps.end() ? std::string() : it->second;
  };
  if (auto v = value("fabric-loader"); !v.empty()) return {"fabric", v};
  if (auto v = value("quilt-loader"); !v.empty()) return {"quilt", v};
  if (auto v = value("neoforge"); !v.empty()) {
    // NeoForge for 1.20.1 still carries the game version in its own version.
    if (game == "1.20.1" && !v.starts_with("1.20.1-")) v = "1.20.1-" + v;
    return {"neoforge", v};
  }
  if (auto v = value("forge"); !v.empty()) return {"forge", game + "-" + v};
  return {};
}

std::string sanitizeName(const std::string& name) {
  std::string out;
  for (char c : trimmed(name)) {
    if (static_cast<unsigned char>(c) < 32) continue;
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        out += '-';
        break;
      default:
        out += c;
    }
  }
  if (out.empty() || out == "." || out == "..") {
    out = "整合包-" + fmt::format("{:%m%d-%H%M}", fmt::localtime(std::time(nullptr)));
  }
  return out;
}

std::string uniqueInstanceName(const std::string& gameDir, const std::string& name) {
  std::string versions = path::join(gameDir, "versions");
  if (!fs::stat(path::join(versions, name))) return name;
  for (int n = 2;; ++n) {
    std::string candidate = name + " (" + std::to_string(n) + ")";
    if (!fs::stat(path::join(versions, candidate))) return candidate;
  }
}

PackInstall InstallMrpack(const Context& ctx, const std::string& file, const std::string& name,
                          const InstallEnv& env) {
  int zerr = 0;
  ZipPtr z(zip_open(file.c_str(), ZIP_RDONLY, &zerr));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Error cause = Error::msg(zip_error_strerror(&e));
    zip_error_fini(&e);
    return {"", fail(Error::wrap("无法打开整合包：", cause))};
  }
  zip_int64_t count = zip_get_num_entries(z.get(), 0);

  PackIndex index;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* n = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (!n || std::string_view(n) != "modrinth.index.json") continue;
    auto body = readEntry(z.get(), static_cast<zip_uint64_t>(i));
    if (!body) return {"", fail(body.error())};
    ojson doc = parseJSON(*body);
    if (doc.is_discarded()) {
      return {"", fail(Error::wrap("整合包索引损坏：", Error::msg("invalid JSON")))};
    }
    index = decodeIndex(doc);
  }
  std::string game = index.dependencies["minecraft"];
  if (game.empty()) return {"", fail("这不是有效的 Modrinth 整合包")};
  PackLoader loader = packLoader(index.dependencies, game);

  const std::string& gameDir = env.Cfg.GameDir;
  InstallEnv named = env;
  named.Name = uniqueInstanceName(gameDir, sanitizeName(name.empty() ? index.name : name));
  auto created = createInstance(ctx, game, loader.loader, loader.version, named);
  if (!created) return {"", fail(created.error())};
  std::string id = *created;
  stampMeta(gameDir, id, [&](InstanceMeta& m) {
    m.Isolated = true;
    m.Pack = index.name;
  });

  std::string root = path::join(path::join(gameDir, "versions"), id);
  std::vector<dl::File> downloads;
  for (const auto& f : index.files) {
    if (f.clientUnsupported || f.downloads.empty()) continue;
    auto dest = within(root, f.path);
    if (!dest) continue;
    dl::File d{f.downloads.front(), *dest, f.sha1, f.size, {}};
    d.Alt.assign(f.downloads.begin() + 1, f.downloads.end());
    downloads.push_back(std::move(d));
  }
  if (Status s = dl::Batch(ctx, "下载整合包模组", downloads, env.Cfg.Threads, env.Progress); !s) {
    return {id, std::move(s)};
  }

  // Overrides go over the downloads; when a path is in both folders the
  // entry later in the archive wins.
  for (zip_int64_t i = 0; i < count; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* n = zip_get_name(z.get(), idx, 0);
    if (!n) continue;
    std::string_view entry(n);
    std::string_view rest;
    if (entry.starts_with("overrides/")) {
      rest = entry.substr(10);
    } else if (entry.starts_with("client-overrides/")) {
      rest = entry.substr(17);
    } else {
      continue;
    }
    if (rest.empty() || rest.ends_with('/') || isSymlinkEntry(z.get(), idx)) continue;
    auto dest = within(root, std::string(rest));
    if (!dest) continue;
    if (Status s = unzipOne(z.get(), idx, *dest); !s) return {id, std::move(s)};
  }
  return {id, {}};
}

PackInstall InstallModpack(const Context& ctx, const std::string& project, const std::string& name,
                           const InstallEnv& env) {
  auto summary = getProject(ctx, project);
  if (!summary) return {"", fail(summary.error())};
  auto versions = ProjectVersions(ctx, project, "", "");
  if (!versions || versions->empty()) {
    return {"", fail("整合包「" + summary->Title + "」没有可用版本")};
  }
  const MRVersion* chosen = nullptr;
  for (const auto& v : *versions) {
    for (const auto& l : v.Loaders) {
      if (l == "fabric" || l == "quilt" || l == "forge" || l == "neoforge") {
        chosen = &v;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) return {"", fail("「" + summary->Title + "」没有可安装的版本")};
  const MRFile* packFile = chosen->primaryFile();
  if (!packFile) return {"", fail("整合包文件缺失")};

  std::string tmp =
      path::join(path::join(env.Cfg.GameDir, ".quillaven-tmp"), safeName(packFile->Filename));
  dl::File d{packFile->URL, tmp, packFile->sha1(), packFile->Size, {}};
  if (Status s = dl::Batch(ctx, "下载整合包", {d}, 1, env.Progress); !s) return {"", std::move(s)};

  PackInstall result = InstallMrpack(ctx, tmp, name.empty() ? summary->Title : name, env);
  fs::remove(tmp);
  if (result.status) {
    stampMeta(env.Cfg.GameDir, result.id, [&](InstanceMeta& m) {
      m.Pack = summary->Title;
      m.Icon = summary->Icon;
    });
  }
  return result;
}

}  // namespace qv::content
