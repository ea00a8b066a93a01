/*
 * Installs Forge and NeoForge by doing the work of their installer jar. InstallForge settles the
 * version and name, completes the vanilla game, downloads the installer into a temporary folder
 * and passes it to runForgeInstaller. That unpacks the libraries inside and then follows one of
 * two formats: legacyForge for old profiles, or a saved version document, library downloads and
 * the client-side processors for newer ones. A failure at that stage comes back to InstallForge,
 * which removes the unfinished instance; on success it stamps the instance's record.
 */
#include "loaders/forge_install.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <chrono>
#include <ctime>

#include "core/endpoints.hpp"
#include "core/path.hpp"
#include "core/url_escape.hpp"
#include "downloads/sources.hpp"
#include "downloads/transfer.hpp"
#include "files/routines.hpp"
#include "gamedata/instances.hpp"
#include "gamedata/maven.hpp"
#include "install/complete.hpp"
#include "install/library_files.hpp"
#include "java/select.hpp"
#include "loaders/forge_catalogue.hpp"
#include "loaders/processor_run.hpp"
#include "loaders/version_order.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"
#include "platform/rooted_dir.hpp"

namespace qv {

namespace {

using ojson = nlohmann::ordered_json;

// Removes a folder of the game folder when the scope ends, whatever happened
// in it; a link planted inside is removed itself, never followed.
class FolderGuard {
 public:
  // Keeps a reference to `root`, which must therefore outlive the guard. The destructor ignores
  // the result, so a failed removal does not change the outcome of the install.
  FolderGuard(const fs::RootedDir& root, std::string rel) : root_(root), rel_(std::move(rel)) {}
  ~FolderGuard() { (void)root_.removeTree(rel_); }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  const fs::RootedDir& root_;
  std::string rel_;
};

// zip_discard closes the archive without writing anything back, which suits one that is only read.
struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// Changes ASCII letters only and does not depend on the locale, which is enough for comparing hex
// digests.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// Each end is handled on its own: 'abc' in quotes becomes abc, and text without quotes comes back
// unchanged.
std::string unquote(std::string_view s) {
  if (s.starts_with('\'')) s.remove_prefix(1);
  if (s.ends_with('\'')) s.remove_suffix(1);
  return std::string(s);
}

// The SHA-1 a Maven repository publishes beside an artifact ("<url>.sha1"):
// forty hex digits, sometimes followed by the file name.
Result<std::string> publishedSHA1(const Context& ctx, const std::string& url) {
  std::string body = QV_TRY(dl::GetBytes(ctx, url + ".sha1"));
  // With no blank in the body, find_first_of gives npos and substr takes all of it. Anything that
  // is not exactly forty hex digits, such as an HTML error page, is refused instead of being used
  // as a digest.
  std::string hex = body.substr(0, body.find_first_of(" \t\r\n"));
  if (hex.size() != 40 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return fail("校验文件格式不对");
  }
  return lower(hex);
}

// The temporary Version only carries the list, because libraryFiles plans downloads from a version
// document. This lets callers add libraries that do not belong in the saved one.
Status downloadLibraries(const Context& ctx, const std::string& gameDir, std::vector<Library> libs,
                         const InstallEnv& env) {
  Version holder;
  holder.Libraries = std::move(libs);
  LibraryPlan plan = libraryFiles(gameDir, holder);
  if (env.Stage) env.Stage("下载依赖库");
  return dl::Batch(ctx, "依赖库", plan.Files, env.cfg.Threads, env.Progress);
}

Status saveInstance(const Context& ctx, const std::string& gameDir, const Version& v) {
  return SaveVersion(ctx, gameDir, v);
}

// Whether every output exists with its expected SHA-1; the name of the first
// that does not.
Result<std::string> badOutput(const ForgeProcessor& p, const ProcessorArgs& args) {
  // An empty result means every output matched, which is also the answer when there are none. A
  // missing or unreadable file counts as a mismatch and is returned by name; an error is returned
  // only when a template cannot be resolved.
  for (const auto& [fileTempl, shaTempl] : p.outputs) {
    std::string file = QV_TRY(args.outputPath(fileTempl));
    auto quoted = args.arg(shaTempl);
    if (!quoted) return std::unexpected(std::move(quoted).error());
    std::string expected = unquote(*quoted);
    auto got = dl::fileSHA1(file);
    // Both digests are lowered first, so a profile that writes its SHA-1 in capitals still
    // matches.
    if (!got || lower(*got) != lower(expected)) return path::baseName(file);
  }
  return std::string();
}

bool clientSide(const ForgeProcessor& p) {
  // A processor that lists no sides applies to both client and server.
  if (p.sides.empty()) return true;
  for (const auto& s : p.sides) {
    if (s == "client") return true;
  }
  return false;
}

// Runs the client-side processors one after another in the profile's order and stops at the first
// failure. The vanilla jar named in the built-in values must already be in place, which
// InstallForge sees to beforehand.
Status runProcessors(const Context& ctx, const ForgeProfile& profile, zip_t* installer,
                     const std::string& installerPath, const std::string& tempDir,
                     const std::string& game, const InstallEnv& env) {
  const std::string gameDir = env.cfg.GameDir;
  const std::string libDir = path::join(gameDir, "libraries");
  ProcessorArgs args(libDir, tempDir);
  std::map<std::string, std::string> builtins{
      {"SIDE", "client"},
      {"MINECRAFT_JAR", path::join(gameDir, "versions/" + game + "/" + game + ".jar")},
      {"MINECRAFT_VERSION", game},
      {"ROOT", gameDir},
      {"INSTALLER", installerPath},
      {"LIBRARY_DIR", libDir},
  };
  // Has to come before the loop: the templates in outputs and arguments are resolved through
  // `args`, which gets the built-in values, the profile and the open installer here.
  QV_TRY_STATUS(args.build(builtins, profile, installer));

  Java java =
      QV_TRY(ResolveJava(ctx, env.DataDir, game, env.cfg, JavaHooks{env.Stage, env.Progress}));
  // Processors are console programs: their output is wanted, not a window.
  std::string javaPath = java.Path;
  if (auto at = javaPath.find("javaw.exe"); at != std::string::npos)
    javaPath.replace(at, 9, "java.exe");

  // Filtered first so that the total shown to the player counts only the processors that apply.
  // With five in the profile and two for the server alone, the stages read 1/3 to 3/3.
  std::vector<const ForgeProcessor*> selected;
  for (const auto& p : profile.Processors) {
    if (clientSide(p)) selected.push_back(&p);
  }
  const int total = static_cast<int>(selected.size());
  for (int k = 1; k <= total; ++k) {
    const ForgeProcessor& p = *selected[k - 1];
    QV_TRY_STATUS(ctx.check());
    if (env.Stage) env.Stage(fmt::format("安装处理 {}/{}", k, total));
    // Reports the steps finished so far, hence k - 1. The full count is reported after the loop,
    // and also when the last processors were skipped.
    if (env.Progress) env.Progress(Progress{"安装处理", k - 1, total, 0, 0});
    // Skips a processor whose outputs are all there with the right digests, for instance from an
    // earlier install. One that declares no outputs gives nothing to judge by, so it runs each
    // time.
    if (!p.outputs.empty() && QV_TRY(badOutput(p, args)).empty()) continue;

    auto jar = args.libraryPath(p.Jar);
    if (!jar) return fail(std::move(jar).error());
    auto mainClass = jarMainClass(*jar);
    if (!mainClass)
      return fail(Error::wrap(fmt::format("处理器 {}：", p.Jar), std::move(mainClass).error()));
    // The processor's own jar comes first, then its dependencies in profile order. With ":" as the
    // separator, p.jar with a.jar and b.jar gives "p.jar:a.jar:b.jar".
    std::string classPath = *jar;
    for (const auto& c : p.classpath) {
      classPath += platform::host().classPathSeparator;
      classPath += QV_TRY(args.libraryPath(c));
    }
    std::vector<std::string> argv{"-cp", classPath, *mainClass};
    for (const auto& a : p.args) argv.push_back(QV_TRY(args.arg(a)));

    auto run = runProcessor(ctx, javaPath, argv, tempDir);
    // Cancellation is passed on unchanged, so that callers can still tell it from a processor that
    // failed.
    if (!run && run.error().isCancelled()) return fail(std::move(run).error());
    if (!run || run->exitCode != 0) {
      std::string why = run ? fmt::format("退出码 {}", run->exitCode) : run.error().text();
      std::string out = run ? outputTail(run->output) : std::string();
      return fail(fmt::format("安装处理失败（{}）：{}\n{}", shortCoords(p.Jar), why, out));
    }
    // An exit code of 0 is not enough: the declared outputs are checked again, and the name of the
    // first wrong one goes into the error.
    std::string bad = QV_TRY(badOutput(p, args));
    if (!bad.empty()) return fail(fmt::format("安装处理输出校验失败：{}", bad));
  }
  if (env.Progress) env.Progress(Progress{"安装处理", total, total, 0, 0});
  return {};
}

}  // namespace

std::string forgeDisplayName(const std::string& loader) {
  return loader == "forge" ? "Forge" : "NeoForge";
}

// Three address layouts exist. NeoForge's "1.20.1-47.1.106" lies under neoforged/forge as
// forge-1.20.1-47.1.106-installer.jar, while "20.4.237" lies under neoforged/neoforge as
// neoforge-20.4.237-installer.jar. The prefix is tested on the raw version; only the escaped form
// goes into the address.
std::string forgeInstallerURL(const std::string& loader, const std::string& version) {
  const std::string v = escapePathSegment(version);
  if (loader == "forge") {
    return dl::url(dl::Endpoint::ForgeMaven,
                   "/net/minecraftforge/forge/" + v + "/forge-" + v + "-installer.jar");
  }
  if (version.starts_with("1.20.1-")) {
    return dl::url(dl::Endpoint::NeoForgeMaven,
                   "/releases/net/neoforged/forge/" + v + "/forge-" + v + "-installer.jar");
  }
  return dl::url(dl::Endpoint::NeoForgeMaven,
                 "/releases/net/neoforged/neoforge/" + v + "/neoforge-" + v + "-installer.jar");
}

// Handles profiles that carry the version document inside themselves and have no processors to
// run. `profile.Install` is dereferenced unchecked, so this may be called only for a profile whose
// legacy() is true, as runForgeInstaller does.
Result<std::string> legacyForge(const Context& ctx, zip_t* installer, const ForgeProfile& profile,
                                const std::string& game, const std::string& name,
                                const InstallEnv& env) {
  const std::string gameDir = env.cfg.GameDir;
  const std::string libDir = path::join(gameDir, "libraries");
  const ojson& install = *profile.Install;
  auto filePath = install.find("filePath");
  auto coords = install.find("path");
  // The embedded jar is copied only when both its entry name and its Maven coordinates are
  // non-empty strings; otherwise the step is passed over.
  if (filePath != install.end() && coords != install.end() && filePath->is_string() &&
      coords->is_string() && !filePath->get<std::string>().empty() &&
      !coords->get<std::string>().empty()) {
    std::string body = QV_TRY(readZipFile(installer, filePath->get<std::string>()));
    // The coordinates come from the installer, so the resulting path must stay inside the
    // libraries folder. Unlike the "maven/" entries, which are skipped, one that leaves it ends
    // the install.
    auto dest = within(libDir, MavenPath(coords->get<std::string>()));
    if (!dest) return fail(fmt::format("安装配置里的路径越界：{}", coords->get<std::string>()));
    QV_TRY_STATUS(fs::makeDirs(path::parentOf(*dest)));
    QV_TRY_STATUS(fs::writeFileAtomic(*dest, body, 0644));
  }

  if (!profile.VersionInfo.is_object()) return fail("安装配置损坏：versionInfo 不是对象");
  ojson info = profile.VersionInfo;
  if (auto libs = info.find("libraries"); libs != info.end() && libs->is_array()) {
    ojson kept = ojson::array();
    // Each entry is edited as a copy and collected in `kept`, which replaces the array only after
    // the loop, as replacing it earlier would pull it from under the iteration.
    for (ojson lib : *libs) {
      if (lib.is_object()) {
        auto req = lib.find("clientreq");
        // Only an explicit false drops a library. Where "clientreq" is missing or not a boolean,
        // the library stays.
        if (req != lib.end() && req->is_boolean() && !req->get<bool>()) continue;
        if (auto url = lib.find("url"); url != lib.end() && url->is_string()) {
          *url = fixLegacyMaven(url->get<std::string>());
        }
        lib.erase("checksums");
        lib.erase("serverreq");
        lib.erase("clientreq");
      }
      kept.push_back(std::move(lib));
    }
    *libs = std::move(kept);
  }
  Version v = QV_TRY(versionFromJSON(info));
  v.ID = name;
  v.InheritsFrom = game;
  v.Jar.clear();
  // Saved before the downloads. If they fail, InstallForge removes the document again.
  QV_TRY_STATUS(saveInstance(ctx, gameDir, v));
  QV_TRY_STATUS(downloadLibraries(ctx, gameDir, v.Libraries, env));
  return name;
}

// `env.Name` must already hold the final instance name. InstallForge fills it in on its own copy
// of the environment and passes that copy.
Result<std::string> runForgeInstaller(const Context& ctx, const std::string& installer,
                                      const std::string& tempDir, const std::string& game,
                                      const InstallEnv& env) {
  const std::string gameDir = env.cfg.GameDir;
  const std::string& name = env.Name;
  int zerr = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks on opening, so a damaged archive is
  // more likely to be refused here than halfway through unpacking. The smart pointer closes it on
  // every return below.
  ZipPtr z(zip_open(installer.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    // Failures to open or read the file are reported as they are; the other codes are worded as a
    // damaged installer.
    if (zerr == ZIP_ER_OPEN || zerr == ZIP_ER_NOENT || zerr == ZIP_ER_READ)
      return fail(Error::msg(text));
    return fail(Error::wrap("安装器已损坏：", Error::msg(text)));
  }
  ForgeProfile profile =
      QV_TRY(parseForgeProfile(QV_TRY(readZipFile(z.get(), "install_profile.json"))));

  // The libraries the installer carries; names that would leave the
  // libraries folder are skipped.
  const std::string libDir = path::join(gameDir, "libraries");
  zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (!raw) continue;
    std::string entry = raw;
    // The six characters of "maven/" are cut off below, so "maven/net/x/a.jar" lands in
    // libraries/net/x/a.jar. Folder entries are skipped because the files bring their own paths.
    if (!entry.starts_with("maven/") || entry.ends_with("/")) continue;
    auto dest = within(libDir, entry.substr(6));
    if (!dest) continue;
    QV_TRY_STATUS(unzipOne(z.get(), static_cast<unsigned long long>(i), *dest));
  }

  // Comes after the unpacking, so both formats get the libraries carried inside the installer.
  if (profile.legacy()) return legacyForge(ctx, z.get(), profile, game, name, env);

  std::string docText =
      QV_TRY(readZipFile(z.get(), profile.JSON.empty() ? "/version.json" : profile.JSON));
  ojson doc = ojson::parse(docText, nullptr, false);
  if (doc.is_discarded()) return fail("安装器里的版本文档不是有效的 JSON");
  Version v = QV_TRY(versionFromJSON(doc));
  v.ID = name;
  v.InheritsFrom = game;
  QV_TRY_STATUS(saveInstance(ctx, gameDir, v));

  // The profile's libraries are downloaded alongside the version's own but are not in the document
  // saved above. They serve the processors, which look up their jar and class path in the same
  // libraries folder.
  std::vector<Library> libs = v.Libraries;
  libs.insert(libs.end(), profile.Libraries.begin(), profile.Libraries.end());
  QV_TRY_STATUS(downloadLibraries(ctx, gameDir, std::move(libs), env));
  if (profile.Processors.empty()) return name;
  QV_TRY_STATUS(runProcessors(ctx, profile, z.get(), installer, tempDir, game, env));
  return name;
}

Result<std::string> InstallForge(const Context& ctx, const std::string& game,
                                 const std::string& loader, const std::string& loaderVersion,
                                 const InstallEnv& env) {
  const std::string display = forgeDisplayName(loader);
  const std::string gameDir = env.cfg.GameDir;
  std::string version = loaderVersion;
  // An empty version means the newest suitable one is picked from the catalogue. A given version
  // is used without looking it up there.
  if (version.empty()) {
    auto list = loader == "forge" ? forgeVersions(ctx, game) : neoVersions(ctx, game);
    if (list) version = pickLoaderVersion(*list);
    if (version.empty()) return fail(fmt::format("{} 不支持 Minecraft {}", display, game));
  }

  // Works on a copy, because `env` is const and the default name, such as "1.20.1-Forge", has to
  // reach runForgeInstaller.
  InstallEnv run = env;
  if (run.Name.empty()) run.Name = game + "-" + display;
  if (!validVersionID(run.Name)) return fail(fmt::format("非法版本名 {}", run.Name));
  // An existing instance is never overwritten, nor removed by a failed install.
  if (fs::exists(VersionJSON(gameDir, run.Name))) {
    return fail(fmt::format("已存在名为「{}」的实例", run.Name));
  }
  const std::string instanceRel = "versions/" + run.Name;
  // Recorded before anything is installed, because the cleanup after a failure depends on it: a
  // folder that was already there loses only its version document, while a new one is removed
  // whole.
  const bool hadFolder = fs::exists(path::join(gameDir, instanceRel));

  QV_TRY_STATUS(InstallVanilla(ctx, gameDir, game));
  if (env.Stage) env.Stage("下载 Minecraft " + game);
  // The vanilla files are completed before the installer runs, since its processors are given the
  // path of the game's jar.
  QV_TRY_STATUS(Complete(ctx, gameDir, game, env.cfg.Threads, Repair::Off, env.Progress));

  if (env.Stage) env.Stage("下载 " + display + " 安装器");
  // The nanosecond stamp keeps the folder name apart from that of another install of the same
  // version.
  const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const std::string tempName = fmt::format("{}-{}-{}", loader, escapePathSegment(version), stamp);
  auto tempDir = within(path::join(gameDir, ".quillaven-tmp"), tempName);
  if (!tempDir) return fail(fmt::format("非法版本名 {}", version));
  // Made inside the game folder: a planted ".quillaven-tmp" link leading out
  // takes no installer.
  auto gameRoot = fs::RootedDir::openOrCreate(gameDir);
  if (!gameRoot) return fail(gameRoot.error());
  const std::string tempRel = ".quillaven-tmp/" + tempName;
  if (auto made = gameRoot->makeDirs(tempRel); !made) return fail(made.error());
  // Declared after `gameRoot`, so it is destroyed first and still has a valid root. From here on,
  // each return removes the temporary folder with the installer in it.
  FolderGuard cleanTemp(*gameRoot, tempRel);

  const std::string url = forgeInstallerURL(loader, version);
  const std::string installer = path::join(*tempDir, "installer.jar");
  // The digest is fetched first and is required: without one the installer is not downloaded at
  // all.
  auto sha1 = publishedSHA1(ctx, url);
  if (!sha1) {
    return fail(Error::wrap(fmt::format("下载 {} 安装器失败：无法获取校验值：", display),
                            std::move(sha1).error()));
  }
  dl::File installerFile{url, installer, *sha1, 0, {}};
  installerFile.rootDir = gameDir;
  Status got = dl::Batch(ctx, display + " 安装器", {installerFile}, 1, env.Progress);
  if (!got)
    return fail(Error::wrap(fmt::format("下载 {} 安装器失败：", display), std::move(got).error()));

  // Receives `run`, which has the settled name, rather than `env`, whose name may be empty.
  auto id = runForgeInstaller(ctx, installer, *tempDir, game, run);
  // Only the instance is undone. Vanilla files and libraries already written stay in the game
  // folder.
  if (!id) {
    // Removed inside the game folder: a planted link is removed itself.
    if (auto gameFolder = fs::RootedDir::open(gameDir)) {
      if (hadFolder) {
        (void)gameFolder->remove(versionJSONRel(run.Name));
      } else {
        (void)gameFolder->removeTree(instanceRel);
      }
    }
    return fail(std::move(id).error());
  }
  const std::string loaderVer = forgePart(version, game);
  // Stamped last, once the installer has succeeded, onto the document that runForgeInstaller
  // saved. The record holds the loader's own part of the version, without the game version in
  // front.
  stampMeta(ctx, gameDir, *id, [&](InstanceMeta& m) {
    m.Name = run.Name;
    m.Game = game;
    m.Loader = loader;
    m.LoaderVer = loaderVer;
  });
  return *id;
}

}  // namespace qv
