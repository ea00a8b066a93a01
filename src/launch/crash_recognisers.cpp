#include "launch/crash_recognisers.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <vector>

namespace qv {
namespace {

// Capture groups of one match; an unset optional group is empty.
struct Groups {
  std::array<std::string_view, 6> g{};
  std::string_view operator[](size_t i) const { return i < g.size() ? g[i] : std::string_view(); }
};

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

long long number(std::string_view digits) {
  long long v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return v;
}

// Class-file versions count up from Java 1.0's 44.
long long javaOf(std::string_view classVersion) { return number(classVersion) - 44; }

Diagnosis modsFix(std::string title, std::string detail) {
  return {.Title = std::move(title),
          .Detail = std::move(detail),
          .Fix = "mods",
          .FixLabel = "打开模组管理"};
}

Diagnosis verifyFix(std::string title, std::string detail, std::string label = "校验并补全文件") {
  return {.Title = std::move(title),
          .Detail = std::move(detail),
          .Fix = "verify",
          .FixLabel = std::move(label)};
}

struct Row {
  const char* pattern;
  Diagnosis (*build)(const Groups&);
};

// Order matters: the first match wins.
const Row kRows[] = {
    {R"(class file version (\d+)\.\d+\)?,? this version of the Java Runtime only recognizes class file versions up to (\d+))",
     [](const Groups& m) {
       long long need = javaOf(m[1]);
       return Diagnosis{
           .Title = "Java 版本太旧",
           .Detail = fmt::format("这个版本或其中的模组需要 Java {}，而当前用的是 Java {}。", need,
                                 javaOf(m[2])),
           .Fix = "java",
           .FixArg = std::to_string(need),
           .FixLabel = fmt::format("一键切换到 Java {}", need)};
     }},
    {R"(UnsupportedClassVersionError.*class file version (\d+)\.\d+)",
     [](const Groups& m) {
       long long need = javaOf(m[1]);
       return Diagnosis{.Title = "Java 版本太旧",
                        .Detail = fmt::format("有内容需要 Java {} 才能运行。", need),
                        .Fix = "java",
                        .FixArg = std::to_string(need),
                        .FixLabel = fmt::format("一键切换到 Java {}", need)};
     }},
    {R"(Could not reserve enough space for (?:object heap|\d+KB object heap)|Invalid maximum heap size|Initial heap size set to a larger value)",
     [](const Groups&) {
       return Diagnosis{.Title = "内存设置过大",
                        .Detail = "分配给游戏的内存超过了系统能提供的上限，Java 无法启动。",
                        .Fix = "memory",
                        .FixArg = "auto",
                        .FixLabel = "改为自动分配内存"};
     }},
    {R"(java\.lang\.OutOfMemoryError|Out of memory|GC overhead limit exceeded)",
     [](const Groups&) {
       return Diagnosis{.Title = "游戏内存不足",
                        .Detail = "游戏运行时用光了分配的内存。模组较多时通常需要 6–8 GB。",
                        .Fix = "memory",
                        .FixArg = "more",
                        .FixLabel = "增加内存后重试"};
     }},
    {R"((?:Pixel format not accelerated|GLFW error 65542|WGL: The driver does not appear to support OpenGL|No OpenGL context|GLFW error 65543))",
     [](const Groups&) {
       return Diagnosis{.Title = "显卡驱动不支持 OpenGL",
                        .Detail =
                            "显卡驱动太旧或没装好，游戏无法创建画面。请到显卡厂商官网（NVIDIA / "
                            "AMD / Intel）更新驱动；笔记本请确认使用独立显卡。"};
     }},
    {R"((?:InaccessibleObjectException|Unable to make (?:field|method|protected final).*accessible|ClassCastException.*jdk\.internal\.loader|sun\.misc\.Unsafe.*(?:not found|NoSuchMethod)))",
     [](const Groups&) {
       return Diagnosis{
           .Title = "Java 版本太新",
           .Detail = "老版本的游戏或加载器不兼容当前的新版 Java，换回 Java 8 一般就能解决。",
           .Fix = "java",
           .FixArg = "8",
           .FixLabel = "一键切换到 Java 8"};
     }},
    {R"((?:DuplicateModsFoundException|Found duplicate mods|Duplicate mods found|Mod ID '?([a-z0-9_\-]+)'? (?:is )?(?:provided|present) by multiple))",
     [](const Groups& m) {
       return modsFix(
           "模组重复",
           m[1].empty()
               ? std::string("同一个模组装了两份（可能版本不同），请在模组页删掉多余的那个。")
               : fmt::format("模组「{}」装了不止一份，请删掉多余的那个。", m[1]));
     }},
    {R"(requires (?:version |any version )?([^ ]+) of (?:mod )?'?minecraft'?)",
     [](const Groups& m) {
       return modsFix("模组与游戏版本不匹配",
                      fmt::format("有模组只支持 Minecraft {}，请换成对应版本的模组。", m[1]));
     }},
    {R"((?m)Mod '([^']+)' \(([^)]+)\) [^ ]+ requires (?:version |any version )?(.*?) ?of (?:mod )?'?([^',!()]+?)'?(?: \(([^)]+)\))?(?:,| which|!|$))",
     [](const Groups& m) {
       std::string_view dep = trimmed(m[4]);
       std::string_view range = trimmed(m[3]);
       return Diagnosis{
           .Title = "缺少前置模组",
           .Detail = fmt::format("「{}」需要「{}」{}，但没有安装或版本不对。", m[1], dep,
                                 range.empty() ? std::string() : " " + std::string(range)),
           .Fix = "dep",
           .FixArg = std::string(m[5].empty() ? dep : m[5]),
           .FixLabel = "一键安装前置"};
     }},
    {R"(Mod '([^']+)' \(([^)]+)\) [^ ]+ (?:is incompatible with|breaks) (.*))",
     [](const Groups& m) {
       return modsFix("模组冲突",
                      fmt::format("「{}」与 {} 不兼容，请移除其中一个。", m[1], trimmed(m[3])));
     }},
    {R"((?:Mixin apply(?:ing)? failed|MixinApplyError|MixinTransformerError).*?(?:from mod |mod[ :]+)\(?([a-z0-9_\-]+))",
     [](const Groups& m) {
       return modsFix("模组注入失败",
                      fmt::format("模组「{}」与当前游戏或其他模组冲突，试着更新或移除它。", m[1]));
     }},
    {R"((?:ZipException|invalid LOC header|error in opening zip file|zip END header not found|Invalid or corrupt jarfile|Error: Could not find or load main class))",
     [](const Groups&) {
       return verifyFix("游戏文件损坏",
                        "有文件下载不完整或已损坏。补全文件会逐个校验并重新下载坏掉的部分。");
     }},
    {R"((?:UnsatisfiedLinkError|Failed to locate library: (\S+)|lwjgl.*\.dll.*(?:Can't find|not found)))",
     [](const Groups&) {
       return verifyFix("本地库加载失败", "LWJGL 等本地库没有正确解压，或被杀毒软件拦截了。",
                        "重新解压并补全");
     }},
    {R"((?:NoClassDefFoundError|ClassNotFoundException): (net/minecraftforge|net/neoforged|net/fabricmc|org/quiltmc))",
     [](const Groups&) {
       return modsFix("模组和加载器不匹配",
                      "装了别的加载器用的模组（比如 Forge 模组放进了 Fabric 实例）。");
     }},
    {R"(Missing or unsupported mandatory dependencies:\s*(?:\n\s*)?Mod ID: '([^']+)', Requested by: '([^']+)')",
     [](const Groups& m) {
       return Diagnosis{.Title = "缺少前置模组",
                        .Detail = fmt::format("「{}」需要前置「{}」。", m[2], m[1]),
                        .Fix = "dep",
                        .FixArg = std::string(m[1]),
                        .FixLabel = "一键安装前置"};
     }},
    {R"((?:Address already in use|BindException))",
     [](const Groups&) {
       return Diagnosis{.Title = "端口被占用",
                        .Detail = "有别的程序（或另一个游戏实例）占用了端口，关掉它再试。"};
     }},
    {R"((?:Exception in thread "main" java\.lang\.IllegalArgumentException.*Path|NoSuchFileException: (.*)))",
     [](const Groups&) {
       return verifyFix(
           "路径有问题",
           "游戏路径里可能有特殊字符，或者文件被删掉了。建议把游戏目录放在纯英文路径下。");
     }},
};

struct Compiled {
  std::unique_ptr<RE2> re;
  const Row* row;
};

// Every row compiled on its own (for its groups) and all of them together in
// one set, which finds the rows that match in a single pass over the text.
struct Table {
  std::vector<Compiled> rows;
  std::unique_ptr<RE2::Set> any;
};

const Table& table() {
  static const Table compiled = [] {
    Table t;
    RE2::Options opts;
    opts.set_log_errors(false);
    t.any = std::make_unique<RE2::Set>(opts, RE2::UNANCHORED);
    for (const Row& row : kRows) {
      t.rows.push_back({std::make_unique<RE2>(row.pattern, opts), &row});
      if (t.any && t.any->Add(row.pattern, nullptr) < 0) t.any.reset();
    }
    if (t.any && !t.any->Compile()) t.any.reset();
    return t;
  }();
  return compiled;
}

// Compile at start-up rather than inside the first crash handling.
[[maybe_unused]] const bool kWarm = !table().rows.empty();

// The first row worth trying: the lowest that the set saw match, none when
// it saw nothing, and the first row when the set could not decide.
std::optional<size_t> firstCandidate(const re2::StringPiece& text) {
  const Table& t = table();
  if (!t.any) return 0;
  std::vector<int> hits;
  RE2::Set::ErrorInfo error{};
  if (!t.any->Match(text, &hits, &error)) {
    if (error.kind == RE2::Set::kNoError) return std::nullopt;
    return 0;  // out of memory or similar: go row by row
  }
  if (hits.empty()) return std::nullopt;
  return static_cast<size_t>(*std::min_element(hits.begin(), hits.end()));
}

struct ExitStatusRow {
  uint32_t status;
  const char* title;
  const char* detail;
  const char* fix;
  const char* fixLabel;
};

// Windows NTSTATUS values a crashed game process exits with.
constexpr ExitStatusRow kExitStatuses[] = {
    {0xC0000005,  // STATUS_ACCESS_VIOLATION
     "游戏进程崩溃（访问冲突）",
     "通常是显卡驱动或某些覆盖层软件（录屏、加速器、杀毒软件）导致的。先更新显卡驱动，再关掉这些软"
     "件重试。",
     "", ""},
    {0xC0000374,  // STATUS_HEAP_CORRUPTION
     "游戏进程崩溃", "本地组件出错，通常和显卡驱动或损坏的本地库有关。", "verify",
     "校验并补全文件"},
    {0xC0000409,  // STATUS_STACK_BUFFER_OVERRUN
     "游戏进程崩溃", "本地组件出错，通常和显卡驱动或损坏的本地库有关。", "verify",
     "校验并补全文件"},
};

}  // namespace

std::optional<Recognised> recogniseCrash(std::string_view evidence) {
  const re2::StringPiece text(evidence.data(), evidence.size());
  auto first = firstCandidate(text);
  if (!first) return std::nullopt;
  const auto& rows = table().rows;
  for (size_t i = *first; i < rows.size(); ++i) {
    const Compiled& c = rows[i];
    if (!c.re->ok()) continue;
    re2::StringPiece sub[6];
    int n = std::min(c.re->NumberOfCapturingGroups() + 1, 6);
    if (!c.re->Match(text, 0, text.size(), RE2::UNANCHORED, sub, n)) continue;
    Groups groups;
    for (int k = 0; k < n; ++k) groups.g[k] = std::string_view(sub[k].data(), sub[k].size());
    return Recognised{c.row->build(groups), groups.g[0], static_cast<int>(i) + 1};
  }
  return std::nullopt;
}

std::optional<Diagnosis> exitStatusDiagnosis(int64_t exitCode) {
  const auto low = static_cast<uint32_t>(exitCode);
  for (const ExitStatusRow& r : kExitStatuses) {
    if (r.status == low)
      return Diagnosis{.Title = r.title, .Detail = r.detail, .Fix = r.fix, .FixLabel = r.fixLabel};
  }
  return std::nullopt;
}

}  // namespace qv
