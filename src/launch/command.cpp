/*
 * Builds the process description that starts the game. BuildCommand resolves the version document,
 * checks that a main class and a Java exist, has the game folder prepared and hands everything to
 * commandArguments, which lists JVM options, main class and game arguments in that order. The
 * order carries meaning: the closing dedupeJVM call lets a later JVM option replace an earlier one
 * with the same key and stops at the main class, so moving a block changes which source wins.
 */
#include "launch/command.hpp"

#include <fmt/format.h>

#include "gamedata/game_version.hpp"
#include "gamedata/resolve.hpp"
#include "gamedata/rules.hpp"
#include "install/asset_index.hpp"
#include "launch/command_parts.hpp"
#include "platform/memory.hpp"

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

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, since an empty string is found at every position and
// the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::vector<std::string> commandArguments(const Version& v, const CommandInputs& in,
                                          const GameFolderLayout& layout,
                                          const platform::HostFacts& host,
                                          int64_t machineMemoryMB) {
  // An offline player's stored token is not passed on; both token placeholders get "0" instead.
  const bool offline = in.Player.Type == "offline";
  const std::string token = offline ? "0" : in.Player.Token;
  const std::string classPathValue = joined(layout.classPath, host.classPathSeparator);
  // A name missing from this table would reach the game as literal "${name}" text, which is why
  // "clientid" is listed even though its value is empty.
  const Placeholders values{
      {"clientid", ""},
      {"user_properties", "{}"},
      {"version_type", kLauncherName},
      {"launcher_name", kLauncherName},
      {"launcher_version", std::string(kLauncherVersion)},
      {"classpath_separator", host.classPathSeparator},
      {"auth_player_name", in.Player.Name},
      {"version_name", in.ID},
      {"game_directory", layout.RunDir},
      {"assets_root", layout.assetsRoot},
      {"game_assets", layout.gameAssets},
      {"assets_index_name", assetIndexID(v)},
      {"auth_uuid", in.Player.ID},
      {"auth_access_token", token},
      {"auth_session", token},
      {"auth_xuid", in.Player.XUID},
      {"user_type", offline ? "legacy" : "msa"},
      {"natives_directory", layout.nativesDir},
      {"classpath", classPathValue},
      {"library_directory", layout.librariesDir},
      {"resolution_width", std::to_string(in.Width)},
      {"resolution_height", std::to_string(in.Height)},
  };
  // Consulted for the JVM arguments only, as game entries that carry rules are skipped below.
  const FeatureMap features{{"has_custom_resolution", in.Width >= 1 && in.Height > 0}};

  std::vector<std::string> args;
  // The machine's memory matters only for an automatic size, so the caller may pass 0 when
  // MemoryMB is set.
  int heap = in.MemoryMB >= 1 ? in.MemoryMB : autoMemoryFor(machineMemoryMB, hasLoader(v));
  args.push_back(fmt::format("-Xmx{}m", heap));
  args.insert(args.end(), std::begin(kFixedJvmFlags), std::end(kFixedJvmFlags));
  args.push_back("-Dminecraft.launcher.version=" + std::string(kLauncherVersion));
  // Placed after the computed heap and the fixed flags so the user's options win: a typed
  // -Xmx6000m makes dedupeJVM drop the -Xmx pushed above.
  for (std::string& a : splitArgs(in.JvmArgs)) args.push_back(std::move(a));

  // Needs both the prepared configuration file and the document's argument for it; with either
  // missing, the option is left out.
  if (!layout.logConfig.empty() && v.Logging && v.Logging->Client) {
    std::string arg = v.Logging->Client->Argument;
    replaceAll(arg, "${path}", layout.logConfig);
    args.push_back(std::move(arg));
  }

  // An empty JVM list counts as none. The class path and natives folder are then spelled out here,
  // as Java could not find the main class without them.
  if (v.Arguments && !v.Arguments->JVM.empty()) {
    for (const Arg& a : v.Arguments->JVM) {
      if (!ruleAllows(a.Rules, &features, host)) continue;
      for (const std::string& value : a.Value) args.push_back(fillPlaceholders(value, values));
    }
  } else {
    args.push_back(
        "-XX:HeapDumpPath=MojangTricksIntelFixesHeapDumpPath.exe_minecraft.exe.heapdump");
    args.push_back("-Djava.library.path=" + layout.nativesDir);
    // The path must directly follow "-cp": dedupeJVM skips exactly one argument after it, and
    // would otherwise take the path for the main class.
    args.push_back("-cp");
    args.push_back(classPathValue);
  }

  // Java hands whatever follows the main class to the game, so JVM options have to be in the list
  // before this point.
  args.push_back(v.MainClass);

  // Game entries with rules (resolution, demo, quick play) are the
  // launcher's own business and are added below where wanted.
  if (v.Arguments) {
    for (const Arg& a : v.Arguments->Game) {
      if (!a.Rules.empty()) continue;
      for (const std::string& value : a.Value) args.push_back(fillPlaceholders(value, values));
    }
  }
  // Split before filling, so that a value with spaces, such as a game folder "My Games", stays a
  // single argument.
  for (const std::string& piece : splitArgs(v.MinecraftArguments)) {
    args.push_back(fillPlaceholders(piece, values));
  }
  if (in.Width > 0 && in.Height > 0) {
    args.insert(args.end(),
                {"--width", std::to_string(in.Width), "--height", std::to_string(in.Height)});
  }
  if (in.Fullscreen) args.push_back("--fullscreen");
  if (!in.Server.empty()) {
    // serverArgs returns nothing for an address it rejects; the game then starts without joining.
    for (std::string& a : serverArgs(layout.GameVersion, in.Server)) args.push_back(std::move(a));
  }
  return dedupeJVM(args);
}

CommandInputs commandInputs(const Config& settings, std::string id, std::optional<Java> java,
                            Account player, bool isolated, std::string server) {
  // Designated initialisers must keep the field order of CommandInputs, and a field left out here
  // silently gets its default.
  return CommandInputs{
      .GameDir = settings.GameDir,
      .ID = std::move(id),
      .javaRT = std::move(java),
      .Player = std::move(player),
      .MemoryMB = settings.MemoryMB,
      .JvmArgs = settings.JvmArgs,
      .Width = settings.Width,
      .Height = settings.Height,
      .Fullscreen = settings.Fullscreen,
      .Isolated = isolated,
      .Server = std::move(server),
  };
}

Result<Command> BuildCommand(const Context& ctx, const CommandInputs& in) {
  const platform::HostFacts& host = platform::host();
  Version v = QV_TRY(Resolve(in.GameDir, in.ID));
  // Both checks stand before prepareGameFolder, so a launch that cannot start does not get as far
  // as preparing the folder.
  if (v.MainClass.empty()) return fail(fmt::format("版本 {} 缺少主类，文件可能损坏", in.ID));
  if (!in.javaRT) return fail("没有可用的 Java");

  GameFolderLayout layout = QV_TRY(prepareGameFolder(ctx, in.GameDir, in.ID, in.Isolated, v, host));
  // Looked up only when joining a server, because serverArgs is the one place in commandArguments
  // that reads it.
  if (!in.Server.empty()) layout.GameVersion = GameVersion(in.GameDir, in.ID);
  const int64_t memory = in.MemoryMB >= 1 ? 0 : platform::memStatus().totalMB;

  Command cmd;
  cmd.RunDir = layout.RunDir;
  cmd.process.program = in.javaRT->Path;
  cmd.process.args = commandArguments(v, in, layout, host, memory);
  // The same folder that fills "${game_directory}", so relative paths and the game's own folder
  // agree.
  cmd.process.workDir = cmd.RunDir;
  cmd.process.hideWindow = true;
  return cmd;
}

}  // namespace qv
