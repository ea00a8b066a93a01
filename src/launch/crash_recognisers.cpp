#include "launch/crash_recognisers.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <vector>

#include "launch/crash_recognisers_mods.hpp"

namespace qv {
namespace {

// Capture groups of one match; an unset optional group is empty.
struct Groups {
  std::array<std::string_view, 10> g{};
  std::string_view operator[](size_t i) const { return i < g.size() ? g[i] : std::string_view(); }
};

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

// The Java repair when the major to switch to is known, else advice alone.
Diagnosis javaFix(std::string title, std::string detail, int major) {
  Diagnosis d{.Title = std::move(title), .Detail = std::move(detail)};
  if (major > 0) {
    d.Fix = "java";
    d.FixArg = std::to_string(major);
    d.FixLabel = fmt::format("一键切换到 Java {}", major);
  }
  return d;
}

// An option the Java refused at start. The player's own options are theirs to
// correct; any other came with the version, which then needs a newer Java.
Diagnosis unknownOption(std::string_view option, const RunFacts& f) {
  // -XX options are reported by name alone, typed as -XX:+Name or -XX:Name=value.
  if (f.playerJvmArgs.find(option) != std::string::npos) {
    return {
        .Title = "JVM 参数有误",
        .Detail = fmt::format(
            "Java 不认识你在设置「JVM 参数」里填写的 {}，所以无法启动。请在设置里删掉或改正它。",
            option)};
  }
  if (f.versionJava > 0 && (f.javaMajor == 0 || f.javaMajor < f.versionJava)) {
    return javaFix("Java 版本太旧",
                   fmt::format("这个游戏版本的启动参数 {} 需要 Java {} 或更新的版本，当前的 Java "
                               "不认识它。",
                               option, f.versionJava),
                   f.versionJava);
  }
  return {.Title = "Java 不认识启动参数",
          .Detail = fmt::format("当前的 Java 不认识启动参数 {}，所以无法启动。请换用更新的 Java。",
                                option)};
}

Diagnosis noOpenGLContext() {
  return {.Title = "显卡驱动无法创建 OpenGL 环境",
          .Detail =
              "显卡驱动没能给游戏创建 OpenGL 环境（GLX/EGL）。请安装或更新显卡驱动（Mesa 或 "
              "NVIDIA 驱动），再用 glxinfo -B 确认用的不是软件渲染（llvmpipe）；远程桌面、"
              "虚拟机和容器里通常没有可用的硬件 OpenGL。"};
}

// How the JVM names an architecture, said the way a player reads it.
std::string archName(std::string_view jvm) {
  if (jvm == "IA 32") return "32 位 x86";
  if (jvm == "AMD 64") return "64 位 x86（x86_64）";
  if (jvm == "AARCH64") return "64 位 ARM（aarch64）";
  if (jvm == "ARM") return "32 位 ARM";
  if (jvm == "32-bit" || jvm == "32") return "32 位";
  if (jvm == "64-bit" || jvm == "64") return "64 位";
  return std::string(jvm);
}

// Blanks where an architecture meets the Chinese around it at a Latin letter or digit.
std::string spaced(std::string s) {
  if (s.empty()) return s;
  if (static_cast<unsigned char>(s.front()) < 0x80) s.insert(s.begin(), ' ');
  if (static_cast<unsigned char>(s.back()) < 0x80) s.push_back(' ');
  return s;
}

// A native library built for another word width or processor than the Java
// that loads it. The line is the JVM's UnsatisfiedLinkError text, with the
// dynamic loader's "wrong ELF class" and the JVM's own guess at the cause.
Diagnosis wrongArchitecture(std::string_view line, const RunFacts& f) {
  static const RE2 library(R"(([^\s/:]+\.so(?:\.[0-9.]+)?):)");
  static const RE2 guess(
      R"(can't load ([^\n]+?)(?:-bit)? \.so on an? ([^\n]+?)(?:-bit)? platform)");
  static const RE2 elfClass(R"(wrong ELF class: ELFCLASS(32|64))");
  const re2::StringPiece text(line.data(), line.size());
  std::string lib, libArch, javaArch, cls;
  RE2::PartialMatch(text, library, &lib);
  if (RE2::PartialMatch(text, guess, &libArch, &javaArch)) {
    libArch = archName(libArch);
    javaArch = archName(javaArch);
  } else if (RE2::PartialMatch(text, elfClass, &cls)) {
    libArch = archName(cls);
    javaArch = archName(cls == "32" ? "64" : "32");
  }
  const bool java32 = javaArch.starts_with("32 位");
  std::string detail =
      fmt::format("本地库 {} 是{}的，而当前的 Java 是{}的，两者不能一起用。",
                  lib.empty() ? "（未知）" : lib, spaced(libArch), spaced(javaArch));
  if (java32) {
    return javaFix("本地库与 Java 架构不匹配", detail + "请换用 64 位的 Java。", f.versionJava);
  }
  return verifyFix("本地库与 Java 架构不匹配",
                   detail +
                       "请重新解压并补全本地库；如果仍然不行，说明这个游戏版本没有提供适合本机"
                       "架构的本地库。",
                   "重新解压并补全");
}

// Whether a row's cause stops the game before it gets going; only such rows
// turn an exit code of 0 into a crash.
enum class Stage { AnyTime, Startup };

struct Row {
  const char* pattern;
  Diagnosis (*build)(const Groups&, const RunFacts&);
  Stage stage = Stage::AnyTime;
  // A row that needs more than its match (a mod to name) says so here; when
  // it declines, the rows after it are tried.
  bool (*applies)(const Groups&, const RunFacts&) = nullptr;
};

bool hasSuspect(const Groups&, const RunFacts& f) { return topSuspect(f) != nullptr; }

// The mod a Mixin failure line names: its configuration, "from mod x",
// "for mod x", else the crash's first suspect.
const content::ModMetadata* mixinMod(std::string_view line, const RunFacts& f) {
  static const RE2 config(R"(([\w\-]+\.mixins?(?:\.[\w\-]+)*\.json))");
  static const RE2 mod(R"((?:from|for) mod '?([a-z0-9_\-]+))");
  const re2::StringPiece piece(line.data(), line.size());
  std::string found;
  if (RE2::PartialMatch(piece, config, &found)) {
    if (auto* m = namedMod(found, f)) return m;
  }
  if (RE2::PartialMatch(piece, mod, &found)) {
    if (auto* m = namedMod(found, f)) return m;
  }
  return topSuspect(f);
}

// Order matters: the first match wins. (The table is longer than the
// formatter can lay out in one piece; it is kept in its layout by hand.)
// clang-format off
const Row kRows[] = {
    {R"(class file version (\d+)\.\d+\)?,? this version of the Java Runtime only recognizes class file versions up to (\d+))",
     [](const Groups& m, const RunFacts&) {
       long long need = javaOf(m[1]);
       return Diagnosis{
           .Title = "Java 版本太旧",
           .Detail = fmt::format("这个版本或其中的模组需要 Java {}，而当前用的是 Java {}。", need,
                                 javaOf(m[2])),
           .Fix = "java",
           .FixArg = std::to_string(need),
           .FixLabel = fmt::format("一键切换到 Java {}", need)};
     },
     Stage::Startup},
    {R"(UnsupportedClassVersionError.*class file version (\d+)\.\d+)",
     [](const Groups& m, const RunFacts&) {
       long long need = javaOf(m[1]);
       return Diagnosis{.Title = "Java 版本太旧",
                        .Detail = fmt::format("有内容需要 Java {} 才能运行。", need),
                        .Fix = "java",
                        .FixArg = std::to_string(need),
                        .FixLabel = fmt::format("一键切换到 Java {}", need)};
     },
     Stage::Startup},
    {R"(Could not reserve enough space for (?:object heap|\d+KB object heap)|Invalid (?:maximum|initial) heap size|Initial heap size set to a larger value)",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "内存设置过大",
                        .Detail = "分配给游戏的内存超过了系统能提供的上限，Java 无法启动。",
                        .Fix = "memory",
                        .FixArg = "auto",
                        .FixLabel = "改为自动分配内存"};
     },
     Stage::Startup},
    // The Java refused an option before starting: the version's or the player's.
    {R"((?s)Unrecognized (?:VM option '([^'\n]+)'|option: (\S+)).*Could not create the Java Virtual Machine)",
     [](const Groups& m, const RunFacts& f) {
       return unknownOption(m[1].empty() ? m[2] : m[1], f);
     },
     Stage::Startup},
    {R"((?s)(?:Improperly specified VM option '([^'\n]+)'|Missing \+/- setting for VM option '([^'\n]+)'|Unrecognized VM option '([^'\n]+)'|Unrecognized option: (\S+)|Invalid (?:thread stack size|value for VM option|argument)[^\n]*?(-\S+)|VM option '([^'\n]+)' is (?:experimental|diagnostic|obsolete)[^\n]*).*Could not create the Java Virtual Machine)",
     [](const Groups& m, const RunFacts& f) {
       std::string_view option = !m[1].empty()   ? m[1]
                                 : !m[2].empty() ? m[2]
                                 : !m[3].empty() ? m[3]
                                 : !m[4].empty() ? m[4]
                                 : !m[5].empty() ? m[5]
                                                 : m[6];
       return unknownOption(option, f);
     },
     Stage::Startup},
    // The java executable cannot find its own launcher library.
    {R"(libjli\.so: cannot open shared object file)",
     [](const Groups&, const RunFacts& f) {
       return javaFix("Java 无法运行",
                      "所选的 Java 找不到它自己的 libjli.so：可能安装不完整，或装在 Flatpak、Snap "
                      "等沙盒里无法从外面使用。请在设置里换一个 Java，或让启动器下载一个。",
                      f.versionJava);
     },
     Stage::Startup},
    {R"(java\.lang\.OutOfMemoryError|Out of memory|GC overhead limit exceeded)",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "游戏内存不足",
                        .Detail = "游戏运行时用光了分配的内存。模组较多时通常需要 6–8 GB。",
                        .Fix = "memory",
                        .FixArg = "more",
                        .FixLabel = "增加内存后重试"};
     }},
    // GLFW and LWJGL on Linux: no display reachable from the game's environment.
    {R"((X11: The DISPLAY environment variable is missing)|(X11: Failed to open display|Could not open X display connection|Can't connect to X11 window server)|(Wayland: Failed to connect to (?:the Wayland )?display)|((?i:no supported platform)|Failed to detect any supported platform))",
     [](const Groups& m, const RunFacts&) {
       std::string_view what = !m[1].empty()   ? "环境变量 DISPLAY 没有设置"
                               : !m[2].empty() ? "DISPLAY 指向的 X 显示连接不上"
                               : !m[3].empty() ? "WAYLAND_DISPLAY 指向的 Wayland 显示连接不上"
                                               : "DISPLAY 和 WAYLAND_DISPLAY 都没有指向可用的显示";
       return Diagnosis{
           .Title = "连不上图形桌面",
           .Detail = fmt::format("游戏找不到可以显示窗口的桌面：{}"
                                 "。请在桌面会话里打开启动器（不要通过 SSH、sudo "
                                 "或系统服务启动它），并确认这些环境变量指向正在运行的桌面。",
                                 what)};
     },
     Stage::Startup},
    // A GLFW of the system's own, put in place of the bundled one, lacks a function.
    {R"((?:A required function is missing|Failed to locate address for GLFW function):? (glfw\w+))",
     [](const Groups& m, const RunFacts&) {
       return Diagnosis{
           .Title = "系统的 GLFW 版本不配套",
           .Detail = fmt::format("游戏加载的是系统里的 GLFW，它缺少游戏需要的函数 "
                                 "{}（版本太旧或太新）。请去掉设置"
                                 "「JVM 参数」里 -Dorg.lwjgl.glfw.libname 之类改用系统 "
                                 "GLFW 的参数，让游戏用自带的 "
                                 "GLFW；或者换一个与游戏配套的 GLFW。",
                                 m[1])};
     },
     Stage::Startup},
    // LWJGL 2 asks the xrandr program for the display modes.
    {R"(Cannot run program "xrandr"|LinuxDisplay\.getAvailableDisplayModes|org\.lwjgl\.opengl\.XRandR)",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "缺少 xrandr 工具",
                        .Detail =
                            "旧版本游戏（LWJGL 2）要用 xrandr 命令查询屏幕的显示模式，但系统里"
                            "没有它或它无法运行。请安装 xrandr（Debian/Ubuntu：x11-xserver-"
                            "utils；Arch：xorg-xrandr；Fedora：xrandr）；Wayland 桌面下还需要 "
                            "XWayland。"};
     },
     Stage::Startup},
    // NVIDIA's driver under Wayland refuses GLFW's EGL context.
    {R"(GLFW error 65544[^\n]*EGL|EGL[^\n]*GLFW error 65544)",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "Wayland 下无法创建 EGL 环境",
                        .Detail =
                            "NVIDIA 驱动在 Wayland 桌面下没能给游戏创建 EGL 环境（GLFW "
                            "65544）。请让游戏通过 "
                            "XWayland 运行：去掉设置「JVM 参数」里改用 Wayland 的参数（如 "
                            "-Dorg.lwjgl.glfw.libname 指向系统 GLFW），或把 NVIDIA 驱动更新到 555 "
                            "以上。"};
     },
     Stage::Startup},
    // The GLFW binding calls a function the system's GLFW does not have.
    {R"(NullPointerException[^\n]*(?:\n[^\n]*){0,2}?\n\s*at org\.lwjgl\.glfw\.GLFW\.(glfw\w+))",
     [](const Groups& m, const RunFacts&) {
       return Diagnosis{
           .Title = "系统的 GLFW 版本不配套",
           .Detail = fmt::format("游戏加载的是系统里的 GLFW，它缺少游戏需要的函数 "
                                 "{}（版本太旧或太新）。请去掉设置"
                                 "「JVM 参数」里 -Dorg.lwjgl.glfw.libname 之类改用系统 "
                                 "GLFW 的参数，让游戏用自带的 "
                                 "GLFW；或者换一个与游戏配套的 GLFW。",
                                 m[1])};
     },
     Stage::Startup},
    // The driver gives no OpenGL context through GLX or EGL.
    {R"((?:GLX: (?:Failed to create context|No GLXFBConfigs returned|Failed to find a suitable GLXFBConfig|GLX version \S+ is required|Failed to load GLX|GLX extension not found)|GLXBadFBConfig|EGL: (?:Failed to (?:create context|initialize EGL|find a suitable EGLConfig|get EGL display)|Library not found)|Could not (?:get|choose) (?:a )?(?:visual from )?GLX ?1\.?3 (?:visual|config)|LWJGLException: Could not (?:get|choose) (?:a )?visual))",
     [](const Groups&, const RunFacts&) { return noOpenGLContext(); }, Stage::Startup},
    {R"((?:Pixel format not accelerated|GLFW error 65542|WGL: The driver does not appear to support OpenGL|No OpenGL context|GLFW error 65543))",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "显卡驱动不支持 OpenGL",
                        .Detail =
                            "显卡驱动太旧或没装好，游戏无法创建画面。请到显卡厂商官网（NVIDIA / "
                            "AMD / Intel）更新驱动；笔记本请确认使用独立显卡。"};
     },
     Stage::Startup},
    // The window could not be made, with no more specific text before it.
    {R"(Failed to create the GLFW window)",
     [](const Groups&, const RunFacts&) { return noOpenGLContext(); }, Stage::Startup},
    // The accessibility bridge a distribution's Java 8 enables by default but may lack.
    {R"(AWTError: Assistive Technology not found)",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "Java 辅助功能组件出错",
                        .Detail =
                            "发行版自带的 Java 8 "
                            "打开了辅助功能桥（AtkWrapper），但它没有装好。可以在 "
                            "/etc/java-8-openjdk/accessibility.properties 里用 # 注释掉 "
                            "assistive_technologies 那一行，或在设置里换一个 Java "
                            "8（例如启动器下载的）。"};
     },
     Stage::Startup},
    {R"((?:InaccessibleObjectException|Unable to make (?:field|method|protected final).*accessible|ClassCastException.*jdk\.internal\.loader|sun\.misc\.Unsafe.*(?:not found|NoSuchMethod)))",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{
           .Title = "Java 版本太新",
           .Detail = "老版本的游戏或加载器不兼容当前的新版 Java，换回 Java 8 一般就能解决。",
           .Fix = "java",
           .FixArg = "8",
           .FixLabel = "一键切换到 Java 8"};
     }},
    // ASM (inside the loader, Mixin or a mod) cannot read the classes of a newer Java.
    {R"(Unsupported class file major version (\d+)|(?:ASM|Mixin)[^\n]*(?:does not support|unsupported) (?:class file |Java )?(?:version|major) (\d+))",
     [](const Groups& m, const RunFacts& f) {
       long long ran = javaOf(m[1].empty() ? m[2] : m[1]);
       const content::ModMetadata* mod = topSuspect(f);
       std::string who =
           mod ? fmt::format("（从崩溃记录看，出问题的是模组{}）", modLabel(mod, mod->file))
               : std::string();
       return javaFix(
           "Java 版本太新",
           fmt::format("加载器或模组用的 ASM/Mixin 还读不懂 Java {} 的类文件{}。请换用这个"
                       "游戏版本要求的 Java，或更新加载器和模组。",
                       ran, who),
           f.versionJava);
     }},
    // An exception inside a mod's own code while the game ticked or drew something.
    {R"((?m)^Description: (Ticking entity|Ticking block entity|Exception in server tick loop|Exception ticking world|Rendering overlay|Rendering screen|Initializing game)\s*$)",
     [](const Groups& m, const RunFacts& f) {
       if (const content::ModMetadata* mod = topSuspect(f)) return crashInMod(m[1], *mod);
       return crashInCode(m[1], firstModFrame(f.text));
     },
     Stage::AnyTime,
     [](const Groups& m, const RunFacts& f) {
       return hasSuspect(m, f) || !firstModFrame(f.text).empty();
     }},
    // Two mods changed the same method: one's injection was refused.
    {R"(@(\w+) conflict\. Skipping ([\w\-.]+\.json):\S+ from mod ([a-z0-9_\-]+)[^\n]*?already \w+ by ([\w\-.]+\.json):\S+ from mod ([a-z0-9_\-]+)|Method overwrite conflict for (\S+) in ([\w\-.]+\.json):\S+ from mod ([a-z0-9_\-]+), previously written by ([\w$]+(?:\.[\w$]+)*))",
     [](const Groups& m, const RunFacts& f) {
       bool overwrite = !m[6].empty();
       std::string_view first = overwrite ? m[8] : m[3];
       std::string_view second = overwrite ? m[9] : m[5];
       const content::ModMetadata* a = namedMod(first, f);
       const content::ModMetadata* b = namedMod(second, f);
       if (!a && !overwrite) a = namedMod(m[2], f);
       if (!b && !overwrite) b = namedMod(m[4], f);
       std::string secondShown = b           ? modLabel(b, second)
                                 : overwrite ? fmt::format("另一个模组（{}）", second)
                                             : modLabel(nullptr, second);
       return disableOrManage("模组冲突",
                              fmt::format("{}和{}"
                                          "修改了游戏里的同一处代码，两者不能同时使用。"
                                          "请停用其中一个，或换成互相兼容的版本。",
                                          modLabel(a, first), secondShown),
                              a);
     }},
    {R"((?:DuplicateModsFoundException|Found duplicate mods|Duplicate mods found|Mod ID '?([a-z0-9_\-]+)'? (?:is )?(?:provided|present) by multiple|Duplicate mod ID:? '?([\w\-]+?)'?!? |Found a duplicate mod ([\w\-]+)|Mod ID: '([\w\-]+)' from mod files:|Found (?:\d+ )?duplicate mods?(?: for| with id)? '?([\w\-]+)))",
     [](const Groups& m, const RunFacts& f) {
       std::string_view id = !m[1].empty()   ? m[1]
                             : !m[2].empty() ? m[2]
                             : !m[3].empty() ? m[3]
                             : !m[4].empty() ? m[4]
                                             : m[5];
       // Forge names the id on the line before its exception.
       std::string found;
       static const RE2 forgeId(R"(Mod ID: '([\w\-]+)' from mod files:)");
       if (id.empty() &&
           RE2::PartialMatch(re2::StringPiece(f.text.data(), f.text.size()), forgeId, &found))
         id = found;
       return duplicateMods(id, f);
     }},
    // Fabric and Quilt: a mod needs another loader version.
    {R"((?m)Replace mod '(?:Fabric|Quilt) Loader' \((fabricloader|quilt_loader)\) (\S+) with (?:version )?(.+?)\.?[ \t\r]*$|Mod '([^']+)' \(([^)]+)\) \S+ requires (?:version |any version )?(.*?) ?of (?:mod )?'(?:Fabric|Quilt) Loader' \((fabricloader|quilt_loader)\))",
     [](const Groups& m, const RunFacts& f) {
       if (!m[1].empty()) {
         return Diagnosis{
             .Title = "加载器版本不对",
             .Detail = fmt::format("有模组需要更新的加载器：请把 {} 从 {} 换成 "
                                   "{}（在实例设置里重新安装加载器）。",
                                   m[1] == "fabricloader" ? "Fabric Loader" : "Quilt Loader", m[2],
                                   text::trimAsciiSpace(m[3]))};
       }
       return Diagnosis{
           .Title = "加载器版本不对",
           .Detail = fmt::format("模组{}需要 {} {}，请在实例设置里换用这个版本的加载器。",
                                 modLabel(namedMod(m[5], f), m[4]),
                                 m[7] == "fabricloader" ? "Fabric Loader" : "Quilt Loader",
                                 text::trimAsciiSpace(m[6]))};
     }},
    // Fabric and Quilt: a mod built for another Minecraft version.
    {R"((?m)Mod '([^']+)' \(([^)]+)\) (\S+) requires (?:version |any version )?(.*?) ?of (?:mod )?'Minecraft' \(minecraft\))",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* mod = namedMod(m[2], f);
       // Of two jars with the id, the one of the version the loader names.
       for (const auto& other : f.mods) {
         if (other.enabled && other.provides(m[2]) && other.version == m[3]) mod = &other;
       }
       return disableOrManage(
           "模组与游戏版本不匹配",
           fmt::format("模组{}只支持 Minecraft {}，请换成对应这个游戏版本的模组。",
                       modLabel(mod, m[1]), text::trimAsciiSpace(m[4])),
           mod);
     }},
    // Forge and NeoForge: a mod needs another loader or game version ("Currently, forge
    // is ...").
    {R"(Mod ([\w\-]+) requires (forge|neoforge|minecraft) ([^\n]+?)\s*\n\s*Currently, (forge|neoforge|minecraft) is (\S+))",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* mod = namedMod(m[1], f);
       if (m[2] == "minecraft") {
         return disableOrManage(
             "模组与游戏版本不匹配",
             fmt::format("模组{}只支持 Minecraft {}，当前是 {}。请换成对应这个游戏版本的模组。",
                         modLabel(mod, m[1]), text::trimAsciiSpace(m[3]), m[5]),
             mod);
       }
       return Diagnosis{
           .Title = "加载器版本不对",
           .Detail = fmt::format("模组{}需要 {} {}，当前是 "
                                 "{}。请在实例设置里换用它要求的加载器版本，或换一个版本的模组。",
                                 modLabel(mod, m[1]), loaderName(m[2]), text::trimAsciiSpace(m[3]), m[5])};
     }},
    // Forge and NeoForge list what a mod asked of the loader or the game.
    {R"(Mod ID: '(neoforge|forge|minecraft)', Requested by: '([^']+)', Expected range: '([^']*)', Actual version: '([^']*)')",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* mod = namedMod(m[2], f);
       if (m[4] == "[MISSING]" && m[1] != "minecraft") {
         // A Forge mod on NeoForge asks for "forge", which is not there (and the other
         // way round).
         return wrongLoader(mod ? std::string_view(mod->file) : m[2], loaderName(m[1]), f);
       }
       if (m[1] == "minecraft") {
         return disableOrManage(
             "模组与游戏版本不匹配",
             fmt::format("模组{}只支持 Minecraft {}，当前是 {}。请换成对应这个游戏版本的模组。",
                         modLabel(mod, m[2]), m[3], m[4]),
             mod);
       }
       return Diagnosis{
           .Title = "加载器版本不对",
           .Detail = fmt::format("模组{}需要 {} {}，当前是 "
                                 "{}。请在实例设置里换用它要求的加载器版本，或换一个版本的模组。",
                                 modLabel(mod, m[2]), loaderName(m[1]), m[3], m[4])};
     }},
    {R"(requires (?:version |any version )?([^ ]+) of (?:mod )?'?minecraft'?)",
     [](const Groups& m, const RunFacts&) {
       return modsFix("模组与游戏版本不匹配",
                      fmt::format("有模组只支持 Minecraft {}，请换成对应版本的模组。", m[1]));
     }},
    {R"((?m)Mod '([^']+)' \(([^)]+)\) [^ ]+ requires (?:version |any version )?(.*?) ?of (?:mod )?'?([^',!()]+?)'?(?: \(([^)]+)\))?(?:,| which|!|$))",
     [](const Groups& m, const RunFacts&) {
       std::string_view dep = text::trimAsciiSpace(m[4]);
       std::string_view range = text::trimAsciiSpace(m[3]);
       return Diagnosis{
           .Title = "缺少前置模组",
           .Detail = fmt::format("「{}」需要「{}」{}，但没有安装或版本不对。", m[1], dep,
                                 range.empty() ? std::string() : " " + std::string(range)),
           .Fix = "dep",
           .FixArg = std::string(m[5].empty() ? dep : m[5]),
           .FixLabel = "一键安装前置"};
     }},
    // Fabric before 0.12 says the same in its own words.
    {R"(Could not find required mod: ([\w\-]+) requires \{([\w\-]+) @ \[([^\]\n]*)\]\})",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* mod = namedMod(m[1], f);
       if (m[2] == "minecraft") {
         return disableOrManage("模组与游戏版本不匹配",
                                fmt::format("模组{}只支持 Minecraft {}，请换成对应这个游戏版本的模组。",
                                            modLabel(mod, m[1]), m[3]),
                                mod);
       }
       if (m[2] == "fabricloader") {
         return Diagnosis{.Title = "加载器版本不对",
                          .Detail = fmt::format("模组{}需要 Fabric Loader {}，请在实例设置里换用这个版本的加载器。",
                                                modLabel(mod, m[1]), m[3])};
       }
       return Diagnosis{.Title = "缺少前置模组",
                        .Detail = fmt::format("「{}」需要「{}」 {}，但没有安装或版本不对。",
                                              mod ? mod->shownName() : std::string(m[1]), m[2], m[3]),
                        .Fix = "dep",
                        .FixArg = std::string(m[2]),
                        .FixLabel = "一键安装前置"};
     }},
    {R"(Found conflicting mods: ([\w\-]+) conflicts with \{([\w\-]+) @)",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* a = namedMod(m[1], f);
       return disableOrManage("模组冲突",
                              fmt::format("{}与{}不兼容，请停用其中一个。", modLabel(a, m[1]),
                                          modLabel(namedMod(m[2], f), m[2])),
                              a);
     }},
    {R"(Mod '([^']+)' \(([^)]+)\) [^ ]+ (?:is incompatible with|breaks) (.*))",
     [](const Groups& m, const RunFacts&) {
       return modsFix("模组冲突",
                      fmt::format("「{}」与 {} 不兼容，请移除其中一个。", m[1], text::trimAsciiSpace(m[3])));
     }},
    // An injection whose target is not in this game version: the mod is for another
    // one.
    {R"(Critical injection failure: [^\n]*?could not find any targets(?:[^\n]*?from mod ([a-z0-9_\-]+))?)",
     [](const Groups& m, const RunFacts&) {
       constexpr std::string_view kAdvice =
           "是为别的游戏版本做的：它要修改的游戏代码在这个版本里找不到。请换成对应这个"
           "游戏版本的"
           "模组。";
       return modsFix("模组与游戏版本不匹配", m[1].empty()
                                                  ? fmt::format("有模组{}", kAdvice)
                                                  : fmt::format("模组「{}」{}", m[1], kAdvice));
     }},
    {R"((?:Mixin apply(?:ing)? failed|MixinApplyError|MixinTransformerError).*?(?:from mod |mod[ :]+)\(?([a-z0-9_\-]+))",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* mod = namedMod(m[1], f);
       if (!mod) {
         return modsFix(
             "模组注入失败",
             fmt::format("模组「{}」与当前游戏或其他模组冲突，试着更新或移除它。", m[1]));
       }
       return disableOrManage(
           "模组注入失败",
           fmt::format("模组{}与当前游戏或其他模组冲突，试着更新或停用它。", modLabel(mod, m[1])),
           mod);
     }},
    // The other ways Mixin reports an injection it could not make.
    {R"([^\n]*(?:Mixin apply for mod [\w\-]+ failed|MixinApplyError|InvalidInjectionException|InjectionError|InvalidMixinException|InvalidAccessorException|Mixin transformation of \S+ failed|@(?:ModifyArgs?|Redirect|Inject|ModifyVariable|ModifyConstant|WrapOperation|WrapWithCondition|Overwrite)\b[^\n]*?(?:failed|could not|[Ii]nvalid|[Cc]onflict))[^\n]*)",
     [](const Groups& m, const RunFacts& f) {
       const content::ModMetadata* mod = mixinMod(m[0], f);
       return disableOrManage(
           "模组注入失败",
           mod ? fmt::format("模组{}"
                             "修改游戏代码时失败了，它可能不适合这个游戏版本，或与其他"
                             "模组冲突。请更新或停用它。",
                             modLabel(mod, mod->file))
               : std::string("有模组修改游戏代码时失败了，它可能不适合这个游戏版本，或"
                             "与其他模组冲突。请更新或移除最近添加的模组。"),
           mod);
     }},
    // The game's own main class is not on the class path: the client jar is missing or
    // unreadable.
    {R"((?:ClassNotFoundException|NoClassDefFoundError): net[./]minecraft[./]client[./]main[./]Main)",
     [](const Groups&, const RunFacts&) {
       return verifyFix("游戏文件损坏",
                        "找不到游戏的主类，游戏本体文件（client "
                        "jar）缺失或已损坏。补全文件会逐个校验并重新下载坏掉的部分。");
     },
     Stage::Startup},
    {R"((?:ZipException|invalid LOC header|error in opening zip file|zip END header not found|Invalid or corrupt jarfile|Error: Could not find or load main class))",
     [](const Groups&, const RunFacts&) {
       return verifyFix("游戏文件损坏",
                        "有文件下载不完整或已损坏。补全文件会逐个校验并重新下载坏掉的部分。");
     },
     Stage::Startup},
    // LWJGL 2's natives link against a libjawt interface that Java 9 dropped.
    {R"(libjawt\.so[^\n]*SUNWprivate|SUNWprivate[^\n]*libjawt)",
     [](const Groups&, const RunFacts&) {
       return javaFix("需要 Java 8",
                      "这个游戏版本用的 LWJGL 2 依赖只有 Java 8 才有的 libjawt "
                      "接口（SUNWprivate），"
                      "在 Java 9 及更新的版本上无法加载。",
                      8);
     },
     Stage::Startup},
    {R"([^\n]*(?:wrong ELF class: ELFCLASS(?:32|64)|can't load [^\n]*\.so on an? [^\n]*platform)[^\n]*)",
     [](const Groups& m, const RunFacts& f) { return wrongArchitecture(m[0], f); }, Stage::Startup},
    {R"((?:UnsatisfiedLinkError|Failed to locate library: (\S+)|lwjgl.*\.dll.*(?:Can't find|not found)))",
     [](const Groups&, const RunFacts&) {
       return verifyFix("本地库加载失败", "LWJGL 等本地库没有正确解压，或被杀毒软件拦截了。",
                        "重新解压并补全");
     }},
    {R"(File (?:mods[/\\])?([^\s/\\]+\.jar) is an? (Fabric|Quilt|Forge|NeoForge|Minecraft Forge) mod and cannot be loaded)",
     [](const Groups& m, const RunFacts& f) { return wrongLoader(m[1], m[2], f); }},
    {R"((?:NoClassDefFoundError|ClassNotFoundException): (net/minecraftforge|net/neoforged|net/fabricmc|org/quiltmc))",
     [](const Groups&, const RunFacts&) {
       return modsFix("模组和加载器不匹配",
                      "装了别的加载器用的模组（比如 Forge 模组放进了 Fabric 实例）。");
     }},
    {R"(Missing or unsupported mandatory dependencies:\s*(?:\n\s*)?Mod ID: '([^']+)', Requested by: '([^']+)')",
     [](const Groups& m, const RunFacts&) {
       return Diagnosis{.Title = "缺少前置模组",
                        .Detail = fmt::format("「{}」需要前置「{}」。", m[2], m[1]),
                        .Fix = "dep",
                        .FixArg = std::string(m[1]),
                        .FixLabel = "一键安装前置"};
     }},
    {R"((?:Address already in use|BindException))",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "端口被占用",
                        .Detail = "有别的程序（或另一个游戏实例）占用了端口，关掉它再试。"};
     }},
    {R"((?:Exception in thread "main" java\.lang\.IllegalArgumentException.*Path|NoSuchFileException: (.*)))",
     [](const Groups&, const RunFacts&) {
       return verifyFix("路径有问题",
                        "游戏路径里可能有特殊字符，或者文件被删掉了。建议把游戏目录放在"
                        "纯英文路径下。");
     }},
    // The Java refused to start for a reason no row above knows.
    {R"(Error: Could not create the Java Virtual Machine)",
     [](const Groups&, const RunFacts&) {
       return Diagnosis{.Title = "Java 无法启动",
                        .Detail =
                            "Java 拒绝了启动参数，没能启动。请检查设置里的「JVM "
                            "参数」，删掉不认识的参数后再试；"
                            "也可以换一个 Java。"};
     },
     Stage::Startup},
    // Last: a jar whose own metadata is for a loader this instance cannot load.
    {R"(^)", [](const Groups&, const RunFacts& f) { return *wrongLoaderFromMetadata(f); },
     Stage::AnyTime,
     [](const Groups&, const RunFacts& f) { return wrongLoaderFromMetadata(f).has_value(); }},
};
// clang-format on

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

// The rows worth trying, in table order: those the set saw match, none when
// it saw nothing, and every row when the set could not decide.
std::vector<size_t> candidates(const re2::StringPiece& text) {
  const Table& t = table();
  std::vector<size_t> all(t.rows.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  if (!t.any) return all;
  std::vector<int> hits;
  RE2::Set::ErrorInfo error{};
  if (!t.any->Match(text, &hits, &error)) {
    if (error.kind == RE2::Set::kNoError) return {};
    return all;  // out of memory or similar: go row by row
  }
  std::vector<size_t> rows(hits.begin(), hits.end());
  std::sort(rows.begin(), rows.end());
  return rows;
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
    // Linux reports a process ended by a signal as 128 + its number. A JVM
    // that crashed ends with SIGABRT after its own report; a bare SIGSEGV means
    // it could not even write one.
    {128 + 6,  // SIGABRT
     "游戏进程崩溃", "Java 进程异常中止（SIGABRT），通常和显卡驱动或损坏的本地库有关。", "verify",
     "校验并补全文件"},
    {128 + 11,  // SIGSEGV
     "游戏进程崩溃", "Java 进程因内存访问错误（SIGSEGV）崩溃，通常和显卡驱动或损坏的本地库有关。",
     "verify", "校验并补全文件"},
};

constexpr int64_t kKilledBySignal9 = 128 + 9;  // SIGKILL

}  // namespace

std::optional<Recognised> recogniseCrash(std::string_view evidence, const RunFacts& facts,
                                         RowScope scope) {
  const re2::StringPiece text(evidence.data(), evidence.size());
  const auto& rows = table().rows;
  for (size_t i : candidates(text)) {
    const Compiled& c = rows[i];
    if (!c.re->ok()) continue;
    if (scope == RowScope::StartupFailures && c.row->stage != Stage::Startup) continue;
    re2::StringPiece sub[10];
    int n = std::min(c.re->NumberOfCapturingGroups() + 1, 10);
    if (!c.re->Match(text, 0, text.size(), RE2::UNANCHORED, sub, n)) continue;
    Groups groups;
    for (int k = 0; k < n; ++k) groups.g[k] = std::string_view(sub[k].data(), sub[k].size());
    if (c.row->applies && !c.row->applies(groups, facts)) continue;
    return Recognised{c.row->build(groups, facts), groups.g[0], static_cast<int>(i) + 1};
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

std::optional<Diagnosis> killedBySystem(int64_t exitCode, const RunFacts& facts) {
  if (exitCode != kKilledBySignal9 || facts.killedByLauncher) return std::nullopt;
  Diagnosis d{.Title = "游戏被系统结束",
              .Detail =
                  "电脑的内存不够用了，系统强制结束了游戏（SIGKILL）。请调低分配给游戏的内存，"
                  "或关掉其他占用内存的程序后再试。"};
  // Memory fixed by hand is the usual reason; the automatic size leaves room for the system.
  if (facts.memoryByHand) {
    d.Fix = "memory";
    d.FixArg = "auto";
    d.FixLabel = "改为自动分配内存";
  }
  return d;
}

}  // namespace qv
