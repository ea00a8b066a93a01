/*
 * Turns the facts of a run into diagnoses that blame a jar of the mods folder. Names are resolved
 * against `f.mods` through the lookups of crash_suspects, and the pointers handed back point into
 * that list, so it must outlive them. Except for crashInCode, the diagnoses end in
 * disableOrManage, which decides between disabling a jar and opening the mod manager. `f.suspects`
 * has to be filled before topSuspect is asked; diagnoseGathered does so before it runs the
 * recognisers.
 */
#include "launch/crash_recognisers_mods.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "launch/crash_suspects.hpp"

namespace qv {

using content::ModMetadata;

std::string modLabel(const ModMetadata* mod, std::string_view fallback) {
  if (!mod) return fmt::format("「{}」", fallback);
  return fmt::format("「{}」（{}）", mod->shownName(), mod->file);
}

const ModMetadata* namedMod(std::string_view name, const RunFacts& f) {
  if (const ModMetadata* m = modById(name, f.mods)) return m;
  if (const ModMetadata* m = modByFile(name, f.mods)) return m;
  for (const auto& m : f.mods) {
    if (m.name == name) return &m;
    if (std::find(m.mixinConfigs.begin(), m.mixinConfigs.end(), name) != m.mixinConfigs.end())
      return &m;
  }
  // The class lookup comes last because a mere package prefix satisfies it, while the name and the
  // Mixin configuration above must match in full.
  return modOfClass(name, f.mods);
}

const ModMetadata* topSuspect(const RunFacts& f) {
  // The index is checked against `mods` too, so suspects that come with a shorter or empty mod
  // list yield nullptr.
  return f.suspects.empty() || f.suspects[0] >= f.mods.size() ? nullptr : &f.mods[f.suspects[0]];
}

Diagnosis disableOrManage(std::string title, std::string detail, const ModMetadata* mod) {
  Diagnosis d{.Title = std::move(title), .Detail = std::move(detail)};
  // A jar that is already disabled leaves nothing to switch off, so it gets the mod manager just
  // like an unknown one.
  if (mod && mod->enabled) {
    d.Fix = "disable";
    d.FixArg = mod->file;
    d.FixLabel = fmt::format("停用 {}", mod->shownName());
  } else {
    d.Fix = "mods";
    d.FixLabel = "打开模组管理";
  }
  return d;
}

std::string_view loaderName(std::string_view loader) {
  if (loader == "fabric") return "Fabric";
  if (loader == "quilt") return "Quilt";
  if (loader == "forge") return "Forge";
  if (loader == "neoforge") return "NeoForge";
  // An unlisted name comes back as a view of the argument, so the result must not outlive the
  // string passed in.
  return loader;
}

std::string instanceLoader(const RunFacts& f) {
  if (!f.loader.empty()) return f.loader;
  // The loader's own classes in the log tell which one ran.
  if (f.text.find("net.neoforged.") != std::string_view::npos) return "neoforge";
  if (f.text.find("net.minecraftforge.") != std::string_view::npos) return "forge";
  // Quilt is looked for before Fabric because a Quilt log can name net.fabricmc classes too; the
  // other order would call it Fabric.
  if (f.text.find("org.quiltmc.") != std::string_view::npos) return "quilt";
  if (f.text.find("net.fabricmc.") != std::string_view::npos) return "fabric";
  return {};
}

namespace {

// Versions compared part by part, numbers as numbers ("0.5.10" after "0.5.9").
int compareVersions(std::string_view a, std::string_view b) {
  // Both positions move on by whole digit runs or by single characters. For "0.5.10" against
  // "0.5.9" everything up to the last dot is equal, then a run of two digits meets a run of one
  // and the result is 1.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && a[i2] == '0') ++i2;
      while (j2 < b.size() && b[j2] == '0') ++j2;
      size_t ie = i2, je = j2;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // With leading zeros skipped, the longer run is the larger number, and runs of equal length
      // compare as text. Nothing is converted to an integer, so a long build number cannot
      // overflow.
      if (ie - i2 != je - j2) return ie - i2 < je - j2 ? -1 : 1;
      int c = a.substr(i2, ie - i2).compare(b.substr(j2, je - j2));
      if (c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // When one version is the start of the other, the shorter one is the older: "1.2" comes before
    // "1.2.1".
    if (i >= a.size()) return -1;
    if (j >= b.size()) return 1;
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  return 0;
}

}  // namespace

Diagnosis duplicateMods(std::string_view id, const RunFacts& f) {
  std::vector<const ModMetadata*> copies;
  for (const auto& m : f.mods) {
    if (m.enabled && !id.empty() && m.provides(id)) copies.push_back(&m);
  }
  // Disabled copies were not collected, so fewer than two jars may remain even though the loader
  // complained. There is then nothing to compare, and the null mod makes the repair the mod
  // manager.
  if (copies.size() < 2) {
    return disableOrManage(
        "模组重复",
        id.empty() ? std::string("同一个模组装了两份（可能版本不同），请在模组页删掉多余的那个。")
                   : fmt::format("模组「{}」装了不止一份，请删掉多余的那个。", id),
        nullptr);
  }
  // The older build goes; with versions that cannot tell, the player chooses.
  const ModMetadata* a = copies[0];
  const ModMetadata* b = copies[1];
  int order = compareVersions(a->version, b->version);
  // "0.5.8" against "0.5.11" gives -1, so `a` is offered. An order of 0 does not need equal text:
  // "1.01" and "1.1" tie as well. On a tie or a missing version `older` stays null and neither jar
  // is singled out.
  const ModMetadata* older = a->version.empty() || b->version.empty() || order == 0 ? nullptr
                             : order < 0                                            ? a
                                                                                    : b;
  std::string detail =
      fmt::format("模组「{}」装了两份：{} 和 {}。", a->shownName(), a->file, b->file);
  detail += older ? fmt::format("已为你选出较旧的 {}，停用它即可。", older->file)
                  : std::string("请停用其中一个。");
  return disableOrManage("模组重复", std::move(detail), older);
}

Diagnosis wrongLoader(std::string_view file, std::string_view builtFor, const RunFacts& f) {
  const ModMetadata* mod = modByFile(file, f.mods);
  std::string loader = instanceLoader(f);
  std::string where =
      loader.empty() ? std::string("这个实例") : fmt::format(" {} 实例", loaderName(loader));
  std::string fits =
      loader.empty() ? std::string("这个加载器") : fmt::format(" {} ", loaderName(loader));
  return disableOrManage("模组装错了加载器",
                         fmt::format("{}是 {} 模组，不能在{}里使用。请停用它，换成适合{}的版本。",
                                     modLabel(mod, file), builtFor, where, fits),
                         mod);
}

namespace {

// The minor and patch numbers of a "1.MINOR[.PATCH]" release; nullopt for
// anything else (snapshots, the year-numbered releases).
std::optional<std::pair<int, int>> release(std::string_view v) {
  // "1.20.4" gives {20, 4}; "1.21" gives {21, 0}, a missing patch counting as 0.
  if (!v.starts_with("1.")) return std::nullopt;
  v.remove_prefix(2);
  int minor = 0, patch = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), minor);
  if (ec != std::errc()) return std::nullopt;
  v.remove_prefix(static_cast<size_t>(end - v.data()));
  if (v.starts_with('.')) {
    auto [pend, pec] = std::from_chars(v.data() + 1, v.data() + v.size(), patch);
    if (pec != std::errc()) return std::nullopt;
    v.remove_prefix(static_cast<size_t>(pend - v.data()));
  }
  // Text left over, as in "1.20.5-pre1", means this is not a plain release.
  if (!v.empty()) return std::nullopt;
  return std::pair{minor, patch};
}

// Whether an instance of `loader` on `game` loads a jar built for `built`.
bool loads(std::string_view loader, std::string_view built, std::string_view game) {
  // A jar that states no loader is let through, so it is not reported as a mismatch.
  if (built.empty() || loader == built) return true;
  // Quilt loads Fabric mods.
  if (loader == "quilt" && built == "fabric") return true;
  // NeoForge began as Forge for 1.20.1 and reads Forge's metadata up to 1.20.4;
  // from 1.20.5 on it wants its own. Only where that is certain does a Forge
  // jar count as one for the wrong loader.
  if (loader == "neoforge" && built == "forge") {
    // Pairs compare the minor number first, then the patch: {20, 4} is below {20, 5} and loads,
    // {21, 0} is not.
    if (auto r = release(game)) return *r < std::pair{20, 5};
    // The year-numbered releases ("26.1") came long after; a snapshot says nothing.
    int year = 0;
    // "26.1" parses as 26 followed by a dot, so the Forge jar is refused. "24w14a" stops at a
    // letter and "1.20.5-pre1" yields 1, so both are let through, as is an empty version. The end
    // must be ruled out before `*end` is read.
    auto [end, ec] = std::from_chars(game.data(), game.data() + game.size(), year);
    return !(ec == std::errc() && year >= 2 && end != game.data() + game.size() && *end == '.');
  }
  return false;
}

}  // namespace

std::optional<Diagnosis> wrongLoaderFromMetadata(const RunFacts& f) {
  // Only the recorded loader counts here; the guess instanceLoader makes from the log is not
  // enough to blame a jar.
  if (f.loader.empty()) return std::nullopt;
  for (const auto& m : f.mods) {
    // The first mismatch in list order ends the search, so one jar is reported even when several
    // do not fit.
    if (!m.enabled || loads(f.loader, m.loader, f.gameVersion)) continue;
    return wrongLoader(m.file, loaderName(m.loader), f);
  }
  return std::nullopt;
}

namespace {

// The phrases fill the gap between 在 and 时 in the callers' sentences. The match is exact; for
// other headlines the empty result makes the callers quote the headline itself.
std::string_view whatWasHappening(std::string_view description) {
  if (description == "Ticking entity") return "更新实体";
  if (description == "Ticking block entity") return "更新方块实体";
  if (description == "Exception in server tick loop") return "运行世界";
  if (description == "Exception ticking world") return "更新世界";
  if (description == "Rendering overlay") return "绘制界面";
  if (description == "Rendering screen") return "绘制界面";
  if (description == "Initializing game") return "启动";
  return {};
}

}  // namespace

Diagnosis crashInMod(std::string_view description, const ModMetadata& mod) {
  std::string_view what = whatWasHappening(description);
  return disableOrManage(
      "模组出错导致崩溃",
      fmt::format("游戏在{}时崩溃了，出错的代码属于模组{}"
                  "。请更新或停用这个模组，并把崩溃报告发给它的作者。",
                  what.empty() ? fmt::format("「{}」", description) : std::string(what),
                  modLabel(&mod, mod.file)),
      &mod);
}

std::string_view firstModFrame(std::string_view text) {
  static const RE2 frame(R"(\n\s*at ((?:[\w$]+\.)+[\w$]+)\.[\w$<>]+\()");
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece cls;
  // A match ends at the opening parenthesis, so the newline that the next frame must begin with is
  // still unread. From "at com.foo.Bar.tick(" the class taken is "com.foo.Bar". The result is a
  // view into `text`.
  while (RE2::FindAndConsume(&in, frame, &cls)) {
    std::string_view name(cls.data(), cls.size());
    if (!platformClass(name)) return name;
  }
  return {};
}

Diagnosis crashInCode(std::string_view description, std::string_view className) {
  std::string_view what = whatWasHappening(description);
  // With no jar to name, FixArg stays unset and the player is sent to the mod manager with the
  // class name as the clue.
  return Diagnosis{
      .Title = "模组出错导致崩溃",
      .Detail = fmt::format(
          "游戏在{}时崩溃了，出错的代码是 "
          "{}，它不属于游戏本身，通常来自某个模组。请在模组页找到它所在的模组，更新或停用它。",
          what.empty() ? fmt::format("「{}」", description) : std::string(what), className),
      .Fix = "mods",
      .FixLabel = "打开模组管理"};
}

}  // namespace qv
