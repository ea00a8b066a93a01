// The one-click repairs of a crash diagnosis: another Java, more memory,
// verified game files, a missing dependency mod, a mod taken out.
#include <charconv>

#include <fmt/format.h>

#include "content/content_folder.hpp"
#include "core/json_text.hpp"
#include "gamedata/instances.hpp"
#include "install/complete.hpp"
#include "java/discovery.hpp"
#include "java/runtime.hpp"
#include "java/select.hpp"
#include "launch/command_parts.hpp"
#include "platform/memory.hpp"
#include "service/catalogue_install.hpp"
#include "service/method_tables.hpp"
#include "service/repairs.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"

namespace qv {

// Blanks and a plus sign are skipped by hand because from_chars accepts neither. Parsing stops at
// the first character that is not a digit, so "21.0.3" gives 21; text without a number, or one too
// large for int, gives 0. A negative number is returned as it is, and fix turns it away with its
// test for less than 1.
int repairJavaMajor(std::string_view arg) {
  size_t i = 0;
  while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t' || arg[i] == '\n' || arg[i] == '\r'))
    ++i;
  if (i < arg.size() && arg[i] == '+') ++i;
  int n = 0;
  auto [end, ec] = std::from_chars(arg.data() + i, arg.data() + arg.size(), n);
  if (ec != std::errc()) return 0;
  return n;
}

// On a 16384 MiB machine 4096 becomes 6144; on one with 8192 MiB, 6144 would become 8192 and is
// capped at 6656. At a total of 1536 or less the cap is skipped, since it would leave zero or a
// negative size.
int memoryAfterRepair(int currentMB, int autoModdedMB, int64_t totalMB) {
  int64_t mb = (currentMB > 0 ? currentMB : autoModdedMB) + 2048;
  if (totalMB > 1536) mb = std::min(mb, totalMB - 1536);
  return static_cast<int>(mb);
}

namespace {

// Runs as a background task. The diagnosis is cleared and "fixed" is sent only once a fitting Java
// was found or its download succeeded; a failed download returns before both.
Status javaRepair(App& app, const Context& ctx, const std::string& id, int major) {
  Config cfg = app.store().Get();
  // The instance's own Java path would still win over the automatic choice.
  stampMeta(app.root(), cfg.GameDir, id, [major](InstanceMeta& m) {
    m.JavaMajor = major;
    m.settings.JavaPath.reset();
  });
  app.store().Update([](Config& c) { c.JavaMode = "auto"; });
  auto found = DetectJava(ctx, cfg.GameDir, app.DataDir(), JavaScan::Refresh);
  // The search above is a refresh, and a runtime is downloaded only when none of the results
  // serves this major version.
  if (!pickJava(found, major)) {
    app.emit("stage", fmt::format("下载 Java {}", major));
    QV_TRY_STATUS(InstallRuntime(ctx, app.DataDir(), componentFor(major), cfg.Threads,
                                 [&app](const Progress& p) { app.progress(p); }));
  }
  app.clearDiagnosis();
  app.emit("fixed", fmt::format("已为「{}」切换到 Java {}", id, major));
  return {};
}

// The memory a launch of `id` used is the instance's own when it sets one,
// so that is the value to change; automatic memory clears both.
Result<json> memoryRepair(App& app, const std::string& arg, const std::string& id) {
  const Config before = app.store().Get();
  // Stays empty when no instance is named, its version file can't be loaded or it sets no memory;
  // the repair then works on the global setting.
  std::optional<int> own;
  if (!id.empty()) {
    if (auto doc = LoadVersion(before.GameDir, id); doc && doc->QV)
      own = doc->QV->settings.MemoryMB;
  }
  const int64_t total = platform::memStatus().totalMB;
  // Stays 0 in the automatic branch, which is how the message at the end tells the two outcomes
  // apart.
  int now = 0;
  if (arg == "auto") {
    if (own)
      stampMeta(app.root(), before.GameDir, id,
                [](InstanceMeta& m) { m.settings.MemoryMB.reset(); });
    app.store().Update([](Config& c) { c.MemoryMB = 0; });
  } else if (own) {
    now = memoryAfterRepair(*own, AutoMemory(true), total);
    stampMeta(app.root(), before.GameDir, id,
              [now](InstanceMeta& m) { m.settings.MemoryMB = now; });
  } else {
    now = app.store()
              .Update([&](Config& c) {
                // Computed from the value inside the update, not from `before`, so a change made
                // in between is not overwritten with a sum based on an old number.
                c.MemoryMB = memoryAfterRepair(c.MemoryMB, AutoMemory(true), total);
              })
              .MemoryMB;
  }
  app.clearDiagnosis();
  app.emit("fixed",
           now == 0 ? std::string("内存已改为自动分配") : fmt::format("内存已调到 {} MB", now));
  return json(nullptr);
}

// Renames the mod's jar to ".jar.disabled"; the file stays, so the player can
// switch it back on in the mod manager.
Result<json> disableRepair(App& app, const std::string& id, const std::string& file) {
  if (app.gameRunning(id)) return fail("游戏正在运行，先退出游戏再停用模组");
  // A name ending in ".jar.disabled" fails here, so the toggle below gets only the name of an
  // enabled mod.
  if (!file.ends_with(".jar")) return fail("非法文件名");
  QV_TRY_STATUS(content::ToggleContent(runDir(app, id), "mod", file));
  app.clearDiagnosis();
  app.emit("fixed", fmt::format("已停用 {}，可以重新启动游戏了", file));
  return json(nullptr);
}

std::string joinTitles(const std::vector<std::string>& titles) {
  std::string out;
  for (const auto& t : titles) out += (out.empty() ? "" : "、") + t;
  return out;
}

// Instance empty means the selected instance.
struct FixParams {
  // The meaning of Arg depends on Action: a version text for "java", "auto" or anything else for
  // "memory", the project for "dep", a jar name for "disable". "verify" ignores it.
  std::string Action, Arg;
  std::optional<InstanceRef> Instance;
  static auto fields() {
    return std::tuple{field("Action", &FixParams::Action), field("Arg", &FixParams::Arg),
                      field("Instance", &FixParams::Instance)};
  }
};

// Rejects an unknown action before anything else, then splits: memory and disable do their work
// within the call, while java, verify and dep are handed to app.background. For those three a null
// result means the task was accepted; its success is announced by the "fixed" event.
Result<json> fix(App& app, const FixParams& p) {
  const std::string &action = p.Action, &arg = p.Arg;
  if (action != "java" && action != "memory" && action != "verify" && action != "dep" &&
      action != "disable") {
    return fail(fmt::format("未知操作 {}", action));
  }
  int major = action == "java" ? repairJavaMajor(arg) : 0;
  if (action == "java" && major < 1) return fail("无效的 Java 版本");
  Config cfg = app.store().Get();
  if (action == "memory") {
    // Without an instance to name, the global setting is the one to change.
    std::string target = p.Instance ? p.Instance->ID : std::string();
    // A selected instance that fails the check is no error for memory: target stays empty and the
    // global setting changes. The other actions fail in that case.
    if (!p.Instance && !cfg.Selected.empty()) {
      if (auto selected = checkInstance(cfg, cfg.Selected)) target = selected->ID;
    }
    return memoryRepair(app, arg, target);
  }

  std::string id;
  if (p.Instance) {
    id = p.Instance->ID;
  } else {
    if (cfg.Selected.empty()) return fail("还没有实例，先去实例库新建一个吧");
    // The name becomes part of paths the repairs write to.
    id = QV_TRY(checkInstance(cfg, cfg.Selected)).ID;
  }
  if (action == "disable") return disableRepair(app, id, arg);

  if (action == "java") {
    // The id and the version are captured by value, so the task does not depend on this call's
    // locals.
    QV_TRY_STATUS(app.background(
        fmt::format("切换到 Java {}", major),
        [&app, id, major](const Context& ctx) { return javaRepair(app, ctx, id, major); }));
  } else if (action == "verify") {
    QV_TRY_STATUS(app.background("校验文件", [&app, id](const Context& ctx) -> Status {
      // The settings are read again when the task runs, so it works with the current game folder
      // and thread count.
      Config c = app.store().Get();
      QV_TRY_STATUS(Complete(ctx, c.GameDir, id, c.Threads, Repair::On,
                             [&app](const Progress& pr) { app.progress(pr); }));
      app.clearDiagnosis();
      app.emit("fixed", "文件已校验并补全");
      return {};
    }));
  } else {
    QV_TRY_STATUS(app.background("安装前置 " + arg, [&app, id, arg](const Context& ctx) -> Status {
      Config c = app.store().Get();
      auto titles = QV_TRY(installCatalogueProject(
          ctx, c.GameDir, id, runDir(app, id), [&app](const Progress& pr) { app.progress(pr); },
          arg));
      app.clearDiagnosis();
      app.emit("fixed", "已安装 " + joinTitles(titles));
      return {};
    }));
  }
  return json(nullptr);
}

}  // namespace

RouteTable repairMethods(App& app) {
  return {{"fix", typed<FixParams>(
                      app, [&app](const Context&, const FixParams& p) { return fix(app, p); })}};
}

}  // namespace qv
