// The optimisation card: the accessibility shortcut that games trigger by
// accident, the discrete graphics adapter, performance mods, and one button
// for all of them.
#include <fmt/format.h>

#include "core/json_text.hpp"
#include "gamedata/game_version.hpp"
#include "java/gpu_preference.hpp"
#include "platform/accessibility.hpp"
#include "service/method_tables.hpp"
#include "service/perf_mods.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

constexpr const char* kPerfModsLabel = "安装性能优化模组";

// The separator goes in only once there is text before it, so "a" and "b" give "a、b" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "、") + p;
  return out;
}

// Starts the performance-mod task; `message` makes the completion text from
// the titles, or gives nothing to say.
Status startPerfMods(
    App& app, const std::string& id,
    std::function<std::optional<std::string>(const std::vector<std::string>&)> message) {
  // The task can outlive the call that started it, so the id and the message function are captured
  // by copy; app is held by reference and must outlast the task.
  return app.background(kPerfModsLabel, [&app, id, message](const Context& ctx) -> Status {
    Config cfg = app.store().Get();
    auto titles = QV_TRY(InstallPerfMods(ctx, cfg.GameDir, id, runDir(app, id),
                                         [&app](const Progress& p) { app.progress(p); }));
    // InstallPerfMods returns normally after a cancel, with the titles so far, so the context has
    // to be asked here; otherwise a cancelled run would end as a success.
    if (auto e = ctx.err()) {
      // Cancelled part-way: what did get installed is still said.
      if (!titles.empty()) app.emit("fixed", "已安装：" + joined(titles));
      return fail(*e);
    }
    // A message function that returns nullopt ends the task without a "fixed" event.
    if (auto text = message(titles)) app.emit("fixed", *text);
    return {};
  });
}

struct OnParams {
  bool On = false;
  static auto fields() { return std::tuple{field("On", &OnParams::On)}; }
};

// An empty instance means "settings only".
struct OptimizeAllParams {
  std::optional<InstanceRef> Instance;
  static auto fields() { return std::tuple{field("Instance", &OptimizeAllParams::Instance)}; }
};

Result<json> perfMods(App& app, const InstanceParams& p) {
  const std::string& id = p.Instance.ID;
  // Only the start of the task is awaited: a refusal becomes this call's error, while the outcome
  // of the installation arrives later as a "fixed" event. Here an empty result is worth a message,
  // because the user asked for just this.
  QV_TRY_STATUS(startPerfMods(
      app, id, [](const std::vector<std::string>& titles) -> std::optional<std::string> {
        if (titles.empty()) return "性能模组都已装好，或没有适合这个版本的";
        return "已安装：" + joined(titles);
      }));
  return json(nullptr);
}

Result<json> optimizeAll(App& app, const OptimizeAllParams& p) {
  std::vector<std::string> steps;
  // The step is listed only if the call succeeded; a failure leaves it out of the message and the
  // remaining steps still run.
  if (platform::SetStickyHotkeys(false)) steps.push_back("关闭粘滞键弹窗");
  Config cfg = app.store().Update([](Config& c) {
    c.HighPriority = true;
    c.DedicatedGPU = true;
    c.ZhCN = true;
    // Raises a low value and never lowers a higher one: 16 becomes 64, while 128 stays.
    if (c.Threads < 64) c.Threads = 64;
  });
  (void)ApplyGPUPreference(app.root(), cfg.GameDir, app.DataDir(), true);
  steps.insert(steps.end(), {"独立显卡运行", "提高进程优先级", "新实例默认中文"});
  std::string message = "已完成：" + joined(steps);
  // Without an instance, or with one that has no mod loader, the settings above are the whole job
  // and no task is started.
  if (p.Instance && !InstanceLoader(cfg.GameDir, p.Instance->ID).empty()) {
    auto started =
        startPerfMods(app, p.Instance->ID,
                      [](const std::vector<std::string>& titles) -> std::optional<std::string> {
                        // The reply to the call has already listed the finished steps, so a run
                        // that installed nothing stays silent, unlike in perfMods.
                        if (titles.empty()) return std::nullopt;
                        return "已安装性能模组：" + joined(titles);
                      });
    if (started) {
      message += "；正在为当前实例安装性能模组";
    } else {
      // A busy runner refused the task; say so rather than promise an install.
      std::string busy = started.error().text();
      // The refusal is built into a longer sentence, so its closing "，请稍候" is cut first: "X，请稍候"
      // becomes "；X，性能模组请稍后再装". ends_with and resize both count bytes, and removing exactly the
      // matched suffix keeps the UTF-8 text whole.
      if (busy.ends_with("，请稍候"))
        busy.resize(busy.size() - std::string_view("，请稍候").size());
      message += "；" + busy + "，性能模组请稍后再装";
    }
  }
  return json(message);
}

}  // namespace

RouteTable optimizeMethods(App& app) {
  return {
      {"optimizeState", bare(app,
                             [](const Context&) -> Result<json> {
                               return json{{"supported", platform::stickyHotkeysSupported()},
                                           {"sticky", platform::StickyHotkeysOn()}};
                             })},
      {"setSticky", typed<OnParams>(app,
                                    [](const Context&, const OnParams& p) -> Result<json> {
                                      QV_TRY_STATUS(platform::SetStickyHotkeys(p.On));
                                      return json(nullptr);
                                    })},
      {"setGPU", typed<OnParams>(app,
                                 [&app](const Context& ctx, const OnParams& p) -> Result<json> {
                                   bool on = p.On;
                                   // Update hands back the configuration with the change applied,
                                   // so the adapter preference and the reply both work from the
                                   // new state.
                                   Config cfg =
                                       app.store().Update([on](Config& c) { c.DedicatedGPU = on; });
                                   (void)ApplyGPUPreference(ctx, cfg.GameDir, app.DataDir(), on);
                                   return configToJSON(cfg);
                                 })},
      {"perfMods",
       typed<InstanceParams>(
           app, [&app](const Context&, const InstanceParams& p) { return perfMods(app, p); })},
      {"optimizeAll", typed<OptimizeAllParams>(app,
                                               [&app](const Context&, const OptimizeAllParams& p) {
                                                 return optimizeAll(app, p);
                                               })},
  };
}

}  // namespace qv
