#include "launch/command.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/path.hpp"
#include "gamedata/files.hpp"
#include "gamedata/game_version.hpp"
#include "gamedata/resolve.hpp"
#include "gamedata/rules.hpp"
#include "install/asset_index.hpp"
#include "install/legacy_assets.hpp"
#include "install/library_files.hpp"
#include "install/natives.hpp"
#include "launch/command_parts.hpp"
#include "platform/fs.hpp"
#include "platform/host_facts.hpp"

namespace qv {

namespace {

// Tuning every game gets, right after the heap size; later options with the
// same key (the user's, the document's) replace them.
constexpr const char* kFixedJvmFlags[] = {
    "-XX:+UseG1GC",
    "-XX:+UnlockExperimentalVMOptions",
    "-XX:G1NewSizePercent=20",
    "-XX:G1ReservePercent=20",
    "-XX:MaxGCPauseMillis=50",
    "-XX:G1HeapRegionSize=16M",
    "-XX:-OmitStackTraceInFastThrow",
    "-XX:-DontCompileHugeMethods",
    "-Dfile.encoding=UTF-8",
    "-Dstdout.encoding=UTF-8",
    "-Dstderr.encoding=UTF-8",
    "-Dlog4j2.formatMsgNoLookups=true",
    "-Dfml.ignoreInvalidMinecraftCertificates=true",
    "-Dfml.ignorePatchDiscrepancies=true",
    "-Dminecraft.launcher.brand=Quillaven",
};

std::string versionsDir(const std::string& gameDir) { return path::join(gameDir, "versions"); }

std::string jarPath(const std::string& gameDir, const std::string& id) {
  return path::join(versionsDir(gameDir), id + "/" + id + ".jar");
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// A loader that patches the game jar gets its own copy, so the plain version
// keeps an untouched one. A copy of another size is taken for a stale one.
Result<std::string> gameJar(const std::string& gameDir, const std::string& id, const Version& v,
                            const std::string& clientJar) {
  if (v.Jar == id || !isForgeLike(v)) return clientJar;
  std::string own = jarPath(gameDir, id);
  if (fileSize(own) == fileSize(clientJar)) return own;
  std::string tmp = own + ".tmp";
  auto copied = copyFile(clientJar, tmp);
  if (!copied) return fail(Error::wrap("复制游戏本体失败：", std::move(copied).error()));
  std::error_code ec;
  std::filesystem::rename(tmp, own, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return fail("复制游戏本体失败：无法写入 " + own);
  }
  return own;
}

}  // namespace

Result<Command> BuildCommand(const CommandInputs& in) {
  const platform::HostFacts& host = platform::host();
  Version v = QV_TRY(Resolve(in.GameDir, in.ID));
  if (v.MainClass.empty()) return fail(fmt::format("版本 {} 缺少主类，文件可能损坏", in.ID));
  if (!in.JavaRT) return fail("没有可用的 Java");

  Command cmd;
  cmd.RunDir = runFolder(in.GameDir, in.ID, in.Isolated);
  QV_TRY_STATUS(fs::makeDirs(cmd.RunDir));

  LibraryPlan libs = libraryFiles(in.GameDir, v, host);
  if (!validVersionID(v.Jar)) return fail(fmt::format("版本 {} 的 jar 名称非法：{}", in.ID, v.Jar));
  const std::string clientJar = jarPath(in.GameDir, v.Jar);
  if (!fs::isFile(clientJar)) return fail(fmt::format("缺少游戏本体 {}.jar，请补全文件", v.Jar));
  std::vector<std::string> classPath = libs.ClassPath;
  classPath.push_back(QV_TRY(gameJar(in.GameDir, in.ID, v, clientJar)));

  const std::string natives = path::join(versionsDir(in.GameDir), in.ID + "/" + host.nativesFolder);
  QV_TRY_STATUS(extractNatives(libs.Natives, natives));

  const std::string assetsRoot = path::join(in.GameDir, "assets");
  std::string legacyAssets = prepareLegacyAssets(in.GameDir, cmd.RunDir, v);
  const bool offline = in.Player.Type == "offline";
  const std::string token = offline ? "0" : in.Player.Token;
  const std::string classPathValue = joined(classPath, host.classPathSeparator);
  const Placeholders values{
      {"clientid", ""},
      {"user_properties", "{}"},
      {"version_type", kLauncherName},
      {"launcher_name", kLauncherName},
      {"launcher_version", std::string(kLauncherVersion)},
      {"classpath_separator", host.classPathSeparator},
      {"auth_player_name", in.Player.Name},
      {"version_name", in.ID},
      {"game_directory", cmd.RunDir},
      {"assets_root", assetsRoot},
      {"game_assets", legacyAssets.empty() ? assetsRoot : legacyAssets},
      {"assets_index_name", assetIndexID(v)},
      {"auth_uuid", in.Player.ID},
      {"auth_access_token", token},
      {"auth_session", token},
      {"auth_xuid", in.Player.XUID},
      {"user_type", offline ? "legacy" : "msa"},
      {"natives_directory", natives},
      {"classpath", classPathValue},
      {"library_directory", path::join(in.GameDir, "libraries")},
      {"resolution_width", std::to_string(in.Width)},
      {"resolution_height", std::to_string(in.Height)},
  };
  const FeatureMap features{{"has_custom_resolution", in.Width >= 1 && in.Height > 0}};

  std::vector<std::string> args;
  int heap = in.MemoryMB >= 1 ? in.MemoryMB : AutoMemory(hasLoader(v));
  args.push_back(fmt::format("-Xmx{}m", heap));
  args.insert(args.end(), std::begin(kFixedJvmFlags), std::end(kFixedJvmFlags));
  args.push_back("-Dminecraft.launcher.version=" + std::string(kLauncherVersion));
  for (std::string& a : splitArgs(in.JvmArgs)) args.push_back(std::move(a));

  if (v.Logging && v.Logging->Client && !v.Logging->Client->Argument.empty()) {
    const LoggingClient& log = *v.Logging->Client;
    auto file = within(path::join(assetsRoot, "log_configs"), log.File.ID);
    if (file && fs::isFile(*file)) {
      std::string arg = log.Argument;
      replaceAll(arg, "${path}", *file);
      args.push_back(std::move(arg));
    }
  }

  if (v.Arguments && !v.Arguments->JVM.empty()) {
    for (const Arg& a : v.Arguments->JVM) {
      if (!ruleAllows(a.Rules, &features, host)) continue;
      for (const std::string& value : a.Value) args.push_back(fillPlaceholders(value, values));
    }
  } else {
    args.push_back(
        "-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump");
    args.push_back("-Djava.library.path=" + natives);
    args.push_back("-cp");
    args.push_back(classPathValue);
  }

  args.push_back(v.MainClass);

  // Game entries with rules (resolution, demo, quick play) are the
  // launcher's own business and are added below where wanted.
  if (v.Arguments) {
    for (const Arg& a : v.Arguments->Game) {
      if (!a.Rules.empty()) continue;
      for (const std::string& value : a.Value) args.push_back(fillPlaceholders(value, values));
    }
  }
  for (const std::string& piece : splitArgs(v.MinecraftArguments)) {
    args.push_back(fillPlaceholders(piece, values));
  }
  if (in.Width > 0 && in.Height > 0) {
    args.insert(args.end(),
                {"--width", std::to_string(in.Width), "--height", std::to_string(in.Height)});
  }
  if (in.Fullscreen) args.push_back("--fullscreen");
  if (!in.Server.empty()) {
    for (std::string& a : serverArgs(GameVersion(in.GameDir, in.ID), in.Server)) {
      args.push_back(std::move(a));
    }
  }

  cmd.Process.program = in.JavaRT->Path;
  cmd.Process.args = dedupeJVM(args);
  cmd.Process.workDir = cmd.RunDir;
  cmd.Process.hideWindow = true;
  return cmd;
}

}  // namespace qv
