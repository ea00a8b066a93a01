/*
 * Changes and reports the settings an instance keeps for itself in place of the global ones. A
 * request carries one change per field: Set stores a value, Remove returns to the global one, and
 * any other state leaves the field alone. changedSettings checks and applies the changes to a copy
 * of the metadata, setInstanceSettings writes that result to disk, and settingsView shows the
 * merged values together with the list of those the instance owns.
 */
#include "service/instance_settings.hpp"

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "gamedata/instance_settings.hpp"
#include "gamedata/instances.hpp"
#include "java/discovery.hpp"
#include "java/select.hpp"
#include "platform/memory.hpp"
#include "platform/program_search.hpp"
#include "service/method_tables.hpp"
#include "service/state.hpp"
#include "service/typed_method.hpp"

namespace qv {

namespace {

// The widest window a setting may ask for; more is a typing slip.
constexpr long long kMaxWindowSide = 16384;

// A NUL would end the text early wherever it is passed on as a C string, as with paths, arguments
// and environment entries.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

template <typename T>
using Op = typename Change<T>::Op;

// Applies one change of a text value; an empty text follows the global one.
void applyText(const Change<std::string>& c, std::optional<std::string>& out) {
  if (c.op == Op<std::string>::Remove || (c.op == Op<std::string>::Set && c.value.empty())) {
    out.reset();
  } else if (c.op == Op<std::string>::Set) {
    out = c.value;
  }
}

// Both ends are allowed: 0 and 16384 pass, -1 and 16385 fail. Remove carries no value to check.
Status checkWindowSide(const Change<long long>& c, const char* what) {
  if (c.op != Op<long long>::Set) return {};
  if (c.value < 0 || c.value > kMaxWindowSide) {
    return fail(fmt::format("窗口{}应在 0 到 {} 之间", what, kMaxWindowSide));
  }
  return {};
}

// The narrowing to int relies on checkWindowSide having passed. A 0 is stored as the instance's
// own value, unlike memory, where 0 means the global one.
void applySide(const Change<long long>& c, std::optional<int>& out) {
  if (c.op == Op<long long>::Remove) out.reset();
  if (c.op == Op<long long>::Set) out = static_cast<int>(c.value);
}

}  // namespace

// Takes the metadata by value and returns it only if all checks pass, so a late failure discards
// the earlier changes too and the caller's record stays as it was.
Result<InstanceMeta> changedSettings(InstanceMeta meta, const InstanceSettingsParams& p,
                                     const SettingsChecks& checks) {
  InstanceSettings& s = meta.settings;

  if (p.JavaPath.op == Op<std::string>::Set && !p.JavaPath.value.empty()) {
    // The NUL test comes first, so such a path is never probed. An empty path skips both tests,
    // since it only clears the setting.
    if (hasNul(p.JavaPath.value) || !checks.isJava(p.JavaPath.value)) {
      return fail(fmt::format("这里没有可用的 Java：{}", p.JavaPath.value));
    }
  }
  applyText(p.JavaPath, s.JavaPath);

  if (p.Java.op == Op<long long>::Set && (p.Java.value < 0 || p.Java.value > 999)) {
    return fail("无效的 Java 版本");
  }
  // JavaMajor is a plain number, not an optional: 0 stands for no choice of its own, and
  // settingsView lists "java" as owned only above 0.
  if (p.Java.op == Op<long long>::Remove) meta.JavaMajor = 0;
  if (p.Java.op == Op<long long>::Set) meta.JavaMajor = static_cast<int>(p.Java.value);

  if (p.MemoryMB.op == Op<long long>::Set) {
    if (p.MemoryMB.value < 0) return fail("内存不能是负数");
    // A machine total of 0 means it is unknown and skips this comparison. With 16000 MB known,
    // 16000 passes and 16001 is refused.
    if (checks.machineMemoryMB > 0 && p.MemoryMB.value > checks.machineMemoryMB) {
      return fail(
          fmt::format("内存 {} MB 超过了本机的 {} MB", p.MemoryMB.value, checks.machineMemoryMB));
    }
    // Beyond what an int holds no machine has either; with the memory unknown, refuse it here.
    if (p.MemoryMB.value > (1LL << 30)) return fail("内存设置过大");
  }
  if (p.MemoryMB.op == Op<long long>::Remove ||
      (p.MemoryMB.op == Op<long long>::Set && p.MemoryMB.value == 0)) {
    s.MemoryMB.reset();
  } else if (p.MemoryMB.op == Op<long long>::Set) {
    s.MemoryMB = static_cast<int>(p.MemoryMB.value);
  }

  if (p.JvmArgs.op == Op<std::string>::Set && hasNul(p.JvmArgs.value)) {
    return fail("JVM 参数里不能有空字符");
  }
  // An empty text is a value of its own here: no extra arguments for this instance.
  if (p.JvmArgs.op == Op<std::string>::Remove) s.JvmArgs.reset();
  if (p.JvmArgs.op == Op<std::string>::Set) s.JvmArgs = p.JvmArgs.value;

  if (p.env.op == Op<TextMap>::Set) {
    // Built apart and moved in once every entry has passed. A Set replaces the instance's whole
    // map, so names missing from the request are dropped.
    std::map<std::string, std::string> env;
    for (const auto& [key, value] : p.env.value) {
      if (key.empty()) return fail("环境变量名不能为空");
      if (key.find('=') != std::string::npos) {
        return fail(fmt::format("环境变量名「{}」里不能有「=」", key));
      }
      if (hasNul(key) || hasNul(value)) return fail("环境变量里不能有空字符");
      env[key] = value;
    }
    if (env.empty()) {
      s.env.reset();
    } else {
      s.env = std::move(env);
    }
  }
  if (p.env.op == Op<TextMap>::Remove) s.env.reset();

  using Argv = std::vector<std::string>;
  if (p.wrapper.op == Op<Argv>::Set) {
    for (const std::string& part : p.wrapper.value) {
      if (part.empty() || hasNul(part)) return fail("包装命令的每一项都必须是非空的文本");
    }
    if (p.wrapper.value.empty()) {
      s.wrapper.reset();
    } else {
      s.wrapper = p.wrapper.value;
    }
  }
  if (p.wrapper.op == Op<Argv>::Remove) s.wrapper.reset();

  // Both sides are checked before either is applied.
  QV_TRY_STATUS(checkWindowSide(p.Width, "宽度"));
  QV_TRY_STATUS(checkWindowSide(p.Height, "高度"));
  applySide(p.Width, s.Width);
  applySide(p.Height, s.Height);
  return meta;
}

json settingsView(const Config& global, const InstanceMeta& meta, const ProgramFinder& find) {
  const InstanceSettings& own = meta.settings;
  EffectiveSettings eff = effectiveSettings(global, own);
  const Config& c = eff.merged;
  WrapperChoice wrapper = chooseWrapper(eff.wrapper, c.gameMode, find);

  json out = json::object();
  // A path is shown only while the merged mode is "manual"; in another mode the stored path has no
  // effect and is reported as empty.
  out["javaPath"] = c.JavaMode == "manual" ? c.JavaPath : std::string();
  out["java"] = meta.JavaMajor;
  out["memoryMB"] = c.MemoryMB;
  out["jvmArgs"] = c.JvmArgs;
  json env = json::object();
  for (const auto& [k, v] : eff.env) env[k] = v;
  out["env"] = std::move(env);
  out["wrapper"] = eff.wrapper;
  // True when chooseWrapper put something in addition to the configured command: no configured
  // parts and one in the result gives 1 > 0. It reports what would be used, not just the setting.
  out["gameMode"] = wrapper.argv.size() > eff.wrapper.size();
  out["width"] = c.Width;
  out["height"] = c.Height;
  // Lists the fields this instance sets itself, so the page can tell an own value from an equal
  // global one.
  json owned = json::array();
  if (own.JavaPath) owned.push_back("javaPath");
  if (meta.JavaMajor > 0) owned.push_back("java");
  if (own.MemoryMB) owned.push_back("memoryMB");
  if (own.JvmArgs) owned.push_back("jvmArgs");
  if (own.env) owned.push_back("env");
  if (own.wrapper) owned.push_back("wrapper");
  if (own.Width) owned.push_back("width");
  if (own.Height) owned.push_back("height");
  out["own"] = std::move(owned);
  return out;
}

namespace {

std::optional<std::string> findOnPath(std::string_view name) { return platform::findProgram(name); }

Result<json> setInstanceSettings(App& app, const InstanceSettingsParams& p) {
  const Config cfg = app.store().Get();
  const std::string& id = p.Instance.ID;
  Version doc = QV_TRY(LoadVersion(cfg.GameDir, id));
  SettingsChecks checks{
      .isJava =
          [](const std::string& typed) { return probeJava(manualJavaHome(typed)).has_value(); },
      .machineMemoryMB = platform::memStatus().totalMB,
  };
  // An instance without stored metadata starts from an empty record. A refused change returns
  // here, before anything is written.
  InstanceMeta next = QV_TRY(changedSettings(doc.QV.value_or(InstanceMeta{}), p, checks));
  stampMeta(app.root(), cfg.GameDir, id, [&](InstanceMeta& m) {
    // Only these two members are copied, so the rest of the stored metadata, such as the name,
    // keeps what stampMeta finds there.
    m.JavaMajor = next.JavaMajor;
    m.settings = next.settings;
  });
  return settingsView(cfg, next, findOnPath);
}

}  // namespace

RouteTable instanceSettingsMethods(App& app) {
  return {
      {"setInstanceSettings",
       typed<InstanceSettingsParams>(app,
                                     [&app](const Context&, const InstanceSettingsParams& p) {
                                       return setInstanceSettings(app, p);
                                     })},
  };
}

}  // namespace qv
