/*
 * Installs a pack in two phases: everything the index and the overrides ask for is judged first,
 * and only then is an instance created and filled. InstallModpack picks a catalogue version,
 * downloads its archive and hands it to InstallMrpack, which does the actual work. Downloads go
 * through a staging folder and are moved into place before the overrides are unpacked on top. A
 * failure before the instance exists returns an empty id; a later one returns the id with the
 * error.
 */
#include "content/modpack.hpp"

#include <fmt/chrono.h>
#include <zip.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "content/instance_creation.hpp"
#include "content/pack_reader.hpp"
#include "core/json_text.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "downloads/transfer.hpp"
#include "files/routines.hpp"
#include "gamedata/instances.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/fs_path.hpp"
#include "platform/http_client.hpp"

namespace qv::content {

namespace {

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Hashes the file piece by piece, so a large download is never held in memory whole.
Result<std::string> fileSHA512(const std::string& file) {
  crypto::Sha512 sha;
  QV_TRY_STATUS(fs::readChunks(file, [&](std::string_view piece) { sha.update(piece); }));
  return sha.hexDigest();
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  // For a blank string both ends meet, and the result is empty.
  return s.substr(b, e - b);
}

// The pack's files are fetched under the pack's address rule (redirects
// included) into a staging folder, checked against their SHA-512 (the
// transfer engine checks the SHA-1), and only then moved to their places.
Status downloadPackFiles(const Context& ctx, const std::vector<PackDownload>& files,
                         const std::string& root, const InstallEnv& env) {
  std::string staging = path::join(root, ".quillaven-pack");
  std::vector<dl::File> downloads;
  // Staged files are named by their index, so two pack files with the same base name cannot
  // collide, and downloads[i] always belongs to files[i].
  for (size_t i = 0; i < files.size(); ++i) {
    const PackFile& f = *files[i].file;
    // front() needs at least one address; packDownloads has already dropped files without any. The
    // remaining addresses become alternates.
    dl::File d{f.downloads.front(), path::join(staging, std::to_string(i)), f.sha1, f.size, {}};
    d.Alt.assign(f.downloads.begin() + 1, f.downloads.end());
    downloads.push_back(std::move(d));
  }
  http::FetchPolicy policy{packURLAllowed, 0};
  Context fetching = ctx.with(policy);
  Status result = dl::Batch(fetching, "下载整合包模组", downloads, env.cfg.Threads, env.Progress);
  // Stops at the first failure, since result is tested on each round. Files moved in earlier
  // rounds stay in the instance.
  for (size_t i = 0; result && i < files.size(); ++i) {
    auto sum = fileSHA512(downloads[i].Path);
    // The index may write its digest in capitals, so it is lowered before the comparison.
    if (!sum) {
      result = fail(sum.error());
    } else if (*sum != text::asciiLower(files[i].file->sha512)) {
      result = fail(Error::ofKind(ErrorKind::Verify, "整合包文件校验失败：" + files[i].file->path));
    } else if (Status s = fs::makeDirs(path::parentOf(files[i].dest)); !s) {
      result = s;
    } else {
      result = fs::rename(downloads[i].Path, files[i].dest);
    }
  }
  // Runs after success and failure alike. A file that was moved is no longer at its staging path,
  // so this clears only what was left behind.
  for (const auto& d : downloads) fs::remove(d.Path);
  std::error_code ec;
  std::filesystem::remove(fs::toPath(staging), ec);  // only when empty; a leftover is harmless
  return result;
}

}  // namespace

PackLoader packLoader(const std::map<std::string, std::string>& deps, const std::string& game) {
  auto value = [&](const char* key) {
    auto it = deps.find(key);
    return it == deps.end() ? std::string() : it->second;
  };
  // The order decides when a pack names several loaders: with both "quilt-loader" and "forge"
  // present, quilt is chosen.
  if (auto v = value("fabric-loader"); !v.empty()) return {"fabric", v};
  if (auto v = value("quilt-loader"); !v.empty()) return {"quilt", v};
  if (auto v = value("neoforge"); !v.empty()) {
    // NeoForge for 1.20.1 still carries the game version in its own version.
    if (game == "1.20.1" && !v.starts_with("1.20.1-")) v = "1.20.1-" + v;
    return {"neoforge", v};
  }
  // Game "1.20.1" with value "47.2.0" gives "1.20.1-47.2.0".
  if (auto v = value("forge"); !v.empty()) return {"forge", game + "-" + v};
  return {};
}

// Works byte by byte: " a/b:c " is trimmed and becomes "a-b-c".
std::string sanitizeName(const std::string& name) {
  std::string out;
  for (char c : trimmed(name)) {
    // Without the cast, the bytes of UTF-8 text above 127 would be negative where char is signed,
    // and Chinese names would lose all their characters.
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
  // "." and ".." would name the versions folder itself or its parent instead of a new folder.
  if (out.empty() || out == "." || out == "..") {
    out = "整合包-" + fmt::format("{:%m%d-%H%M}", fmt::localtime(std::time(nullptr)));
  }
  return out;
}

// Counts up from 2 until stat finds nothing: with "Pack" and "Pack (2)" present the answer is
// "Pack (3)". Nothing is reserved, so the name is only free at the time of the call.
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
  // The archive stays open to the end, because the overrides are listed and unpacked from it
  // later.
  auto read = readPackIndex(z.get());
  if (!read) return {"", fail(read.error())};
  PackIndex& index = *read;
  // A missing key yields an empty string here, so the check below covers both a missing and an
  // empty game version.
  std::string game = index.dependencies["minecraft"];
  if (game.empty()) return {"", fail("这不是有效的 Modrinth 整合包")};
  PackLoader loader = packLoader(index.dependencies, game);

  const std::string& gameDir = env.cfg.GameDir;
  // Everything the pack asks for is judged before the instance exists, so a
  // refused pack changes nothing. The checks depend only on paths relative to
  // the instance folder, so a stand-in root serves until it exists.
  auto planned = packDownloads(index, "/instance");
  if (!planned) return {"", fail(planned.error())};
  auto packSize = fs::stat(file);
  if (!packSize) return {"", fail(Error::wrap("无法打开整合包：", packSize.error()))};
  if (Status s = checkOverrideSizes(packOverrides(z.get(), "/instance"),
                                    static_cast<uint64_t>(packSize->size));
      !s) {
    return {"", std::move(s)};
  }

  // env is const and belongs to the caller, so the chosen name goes into a copy.
  InstallEnv named = env;
  named.Name = uniqueInstanceName(gameDir, sanitizeName(name.empty() ? index.name : name));
  auto created = createInstance(ctx, game, loader.loader, loader.version, named);
  if (!created) return {"", fail(created.error())};
  // From here on each return carries the id, so the caller can tell which instance a failed
  // install left behind.
  std::string id = *created;
  stampMeta(ctx, gameDir, id, [&](InstanceMeta& m) {
    m.Isolated = true;
    m.Pack = index.name;
  });

  std::string root = path::join(path::join(gameDir, "versions"), id);
  // Planned a second time with the real root. The entries point into index.files, so index must
  // stay alive and its file list unchanged until the downloads are done.
  auto files = packDownloads(index, root);
  if (!files) return {id, fail(files.error())};
  if (Status s = downloadPackFiles(ctx, *files, root, env); !s) return {id, std::move(s)};

  // Overrides go over the downloads; when a path is in both folders the
  // entry later in the archive wins. Each entry is held to the size the
  // directory declared, which the total was checked against.
  for (const auto& o : packOverrides(z.get(), root)) {
    if (Status s = unzipOne(z.get(), o.entry, o.dest, o.size); !s) return {id, std::move(s)};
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
  // Takes the first version in list order that names a supported loader; the inner break leaves
  // only the loader loop, hence the second check.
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
      path::join(path::join(env.cfg.GameDir, ".quillaven-tmp"), safeName(packFile->Filename));
  // Lands inside the game folder: a temporary folder planted as a link out fails.
  dl::File d{packFile->URL, tmp, packFile->sha1(), packFile->Size, {}, env.cfg.GameDir};
  if (Status s = dl::Batch(ctx, "下载整合包", {d}, 1, env.Progress); !s) return {"", std::move(s)};

  // The title stands in for an empty name, so the pack's own index name is used only if the title
  // is empty too.
  PackInstall result = InstallMrpack(ctx, tmp, name.empty() ? summary->Title : name, env);
  // Removed whether or not the install succeeded.
  fs::remove(tmp);
  // Replaces the index name that InstallMrpack stamped with the catalogue title. After a failure
  // the instance keeps the earlier stamp.
  if (result.status) {
    stampMeta(ctx, env.cfg.GameDir, result.id, [&](InstanceMeta& m) {
      m.Pack = summary->Title;
      m.Icon = summary->Icon;
    });
  }
  return result;
}

}  // namespace qv::content
