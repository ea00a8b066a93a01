// Short excerpts in the shapes the JVM, GLFW, LWJGL, the dynamic loader and
// the mod loaders print on Linux, each mapped to what the player should read.

#include <gtest/gtest.h>

#include <filesystem>

#include "launch/diagnose.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The block a HotSpot JVM prints on standard output when native code crashes.
std::string fatalBlock(const std::string& signal, const std::string& frame) {
  // The text opens with an ordinary log line, so a reader of the block has to find it in the
  // middle of output. The signal goes in as name plus number, "SIGSEGV (0xb)", and the frame lands
  // behind "# ", so "C  [libopenal.so+0x1d2e0]" becomes the line "# C  [libopenal.so+0x1d2e0]"
  // that the openal row expects as evidence. The version lines name Debian and never musl, so a
  // row about musl must bring its own marker, in the frame or appended. The block ends in a
  // newline, which lets callers append whole lines with +.
  return "[23:01:12] [Render thread/INFO]: Loaded 1247 advancements\n"
         "#\n"
         "# A fatal error has been detected by the Java Runtime Environment:\n"
         "#\n"
         "#  " +
         signal +
         " at pc=0x00007f2d8c41e7a0, pid=48213, tid=48240\n"
         "#\n"
         "# JRE version: OpenJDK Runtime Environment (17.0.9+9) (build 17.0.9+9-Debian-1deb12u1)\n"
         "# Java VM: OpenJDK 64-Bit Server VM (17.0.9+9-Debian-1deb12u1, mixed mode, sharing, "
         "tiered, compressed oops, compressed class ptrs, g1 gc, linux-amd64)\n"
         "# Problematic frame:\n"
         "# " +
         frame +
         "\n"
         "#\n"
         "# Core dump will be written. Default location: Core dumps may be processed with "
         "\"/usr/lib/systemd/systemd-coredump %P %u %g %s %t %c %h\"\n"
         "#\n"
         "# An error report file with more information is saved as:\n"
         "# /home/alex/.minecraft/hs_err_pid48213.log\n"
         "#\n"
         "# If you would like to submit a bug report, please visit:\n"
         "#   https://bugs.debian.org/openjdk-17\n"
         "# The crash happened outside the Java Virtual Machine in native code.\n"
         "# See problematic frame for where to report the bug.\n"
         "#\n";
}

// Spelled as the JVM prints it, with the number. The details checked below show only the name, as
// in （SIGSEGV）, so the number has to be dropped on the way.
const std::string kSegv = "SIGSEGV (0xb)";

// Rows about a fatal block differ mainly in the library of the frame: driver libraries, including
// Mesa's and LLVM, give the driver title, OpenAL and PulseAudio the sound title, LWJGL and GLFW a
// library crash that offers "verify", and glibc or an unlisted library the general native crash
// with no fix. Versions may sit inside the file name, as in libgallium-24.2.8-1ubuntu1~24.04.1.so,
// or after it, as in libLLVM-15.so.1, so a match on one exact name would miss them.
TEST(CrashExcerptsTest, EachLinuxFamilyGetsItsCause) {
  // An empty string and nullptr mean different things here. title, fix and fixArg are compared in
  // every row, so "" in fix asserts that no fix is offered. evidence and detailHas are skipped
  // when nullptr, so a row can leave them open. hsErr comes last and has a default, which lets the
  // rows without a JVM report file omit it. The designated initializers for RunFacts must follow
  // the order in which its members are declared, or the table does not compile.
  struct Case {
    const char* name;
    std::string text;
    int64_t exitCode;
    RunFacts facts;
    const char* title;
    const char* fix;
    const char* fixArg;
    const char* evidence;   // the whole evidence line, when set
    const char* detailHas;  // a part of the detail, when set
    std::string hsErr = {};
  } cases[] = {
      // The JVM's fatal error, by the library in the problematic frame.
      {"nvidia",
       fatalBlock(kSegv, "C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       "# C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]",
       "__GL_THREADED_OPTIMIZATIONS=0"},
      {"nvidia glx",
       fatalBlock(kSegv, "C  [libGLX_nvidia.so.0+0x4f3a1]  glXMakeContextCurrent+0x31"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       nullptr,
       "nvidia-settings"},
      {"mesa dri",
       fatalBlock(kSegv, "C  [radeonsi_dri.so+0x5a1f3c]"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       nullptr,
       "（radeonsi_dri.so）里崩溃了（SIGSEGV）"},
      {"mesa gallium",
       fatalBlock(kSegv, "C  [libgallium-24.2.8-1ubuntu1~24.04.1.so+0x9e4c1b]"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       nullptr,
       nullptr},
      {"llvm",
       fatalBlock("SIGILL (0x4)", "C  [libLLVM-15.so.1+0x1b2c3d4]"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       nullptr,
       "（SIGILL）"},
      {"openal",
       fatalBlock(kSegv, "C  [libopenal.so+0x1d2e0]"),
       134,
       {},
       "声音组件崩溃",
       "",
       "",
       "# C  [libopenal.so+0x1d2e0]",
       "ALSOFT_DRIVERS"},
      {"pulse",
       fatalBlock(kSegv, "C  [libpulse.so.0+0x3a1f2]  pa_context_connect+0x12"),
       134,
       {},
       "声音组件崩溃",
       "",
       "",
       nullptr,
       nullptr},
      {"lwjgl",
       fatalBlock(kSegv, "C  [liblwjgl.so+0x16b52]  Java_org_lwjgl_system_JNI_invokePV+0x12"),
       134,
       {},
       "本地库崩溃",
       "verify",
       "",
       nullptr,
       "liblwjgl.so"},
      {"glfw",
       fatalBlock(kSegv, "C  [libglfw.so+0x2a3c4]  _glfwPlatformPollEvents+0x94"),
       134,
       {},
       "本地库崩溃",
       "verify",
       "",
       nullptr,
       nullptr},
      {"musl",
       fatalBlock(kSegv, "C  [ld-musl-x86_64.so.1+0x5a3e1]"),
       134,
       {},
       "C 运行库不匹配",
       "",
       "",
       nullptr,
       "musl"},
      {"glibc",
       fatalBlock("SIGABRT (0x6)", "C  [libc.so.6+0x8a2cb]  __pthread_kill_implementation+0x11b"),
       134,
       {},
       "本地代码崩溃",
       "",
       "",
       nullptr,
       "libc.so.6"},
      {"other",
       fatalBlock(kSegv, "C  [libjnidispatch.so+0x13d3e]  ffi_call_unix64+0x4e"),
       134,
       {},
       "本地代码崩溃",
       "",
       "",
       nullptr,
       "本地库 libjnidispatch.so 里崩溃了（SIGSEGV）"},
      {"bare address, stack in hs_err",
       fatalBlock(kSegv, "C  0x0000000000000000"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       "C  [libGLX_nvidia.so.0+0x4f3a1]",
       nullptr,
       fatalBlock(kSegv, "C  0x0000000000000000") +
           "\n---------------  T H R E A D  ---------------\n\n"
           "Current thread (0x00007f2d9402a2b0):  JavaThread \"Render thread\" [_thread_in_native, "
           "id=48240]\n\n"
           "Native frames: (J=compiled Java code, j=interpreted, Vv=VM code, C=native code)\n"
           "C  0x0000000000000000\n"
           "C  [libGLX_nvidia.so.0+0x4f3a1]\n"
           "C  [liblwjgl_opengl.so+0x1e5c2]\n"
           "j  org.lwjgl.opengl.GL11C.nglDrawElements(IIIJ)V+0\n\n"},
      {"bare address on musl",
       fatalBlock(kSegv, "C  0x00000000000012ab") + "/lib/ld-musl-x86_64.so.1 loaded\n",
       134,
       {},
       "C 运行库不匹配",
       "",
       "",
       "# C  0x00000000000012ab",
       nullptr},
      // A fatal error is the cause even when a harmless warning came before it.
      {"fatal outranks earlier rows",
       "[LWJGL] java.lang.UnsatisfiedLinkError: no jemalloc in java.library.path\n" +
           fatalBlock(kSegv, "C  [iris_dri.so+0x7c21a]"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       nullptr,
       nullptr},

      // Ended by the system's out-of-memory killer (SIGKILL that we did not send).
      {"oom killer, memory by hand",
       "[Server thread/INFO]: Preparing spawn area: 83%",
       137,
       {.memoryByHand = true},
       "游戏被系统结束",
       "memory",
       "auto",
       nullptr,
       "内存"},
      {"oom killer, automatic memory",
       "[Server thread/INFO]: Preparing spawn area: 83%",
       137,
       {},
       "游戏被系统结束",
       "",
       "",
       nullptr,
       nullptr},
      {"our own kill",
       "[Render thread/INFO]: Stopping!",
       137,
       {.killedByLauncher = true},
       "游戏意外退出",
       "log",
       "",
       nullptr,
       nullptr},

      // Window and display.
      {"glx bad fbconfig",
       "[14:02:31] [Render thread/INFO]: Backend library: LWJGL version 3.3.1 build 7\n"
       "[14:02:31] [Render thread/ERROR]: GLFW error 65543: GLX: Failed to create context: "
       "GLXBadFBConfig\n"
       "java.lang.IllegalStateException: GLFW error 65543: GLX: Failed to create context: "
       "GLXBadFBConfig\n"
       "\tat com.mojang.blaze3d.platform.Window.defaultErrorCallback(Window.java:156)",
       1,
       {},
       "显卡驱动无法创建 OpenGL 环境",
       "",
       "",
       "[14:02:31] [Render thread/ERROR]: GLFW error 65543: GLX: Failed to create context: "
       "GLXBadFBConfig",
       "glxinfo"},
      {"no fbconfigs",
       "[Render thread/ERROR]: GLFW error 65542: GLX: No GLXFBConfigs returned",
       1,
       {},
       "显卡驱动无法创建 OpenGL 环境",
       "",
       "",
       nullptr,
       nullptr},
      {"egl",
       "java.lang.IllegalStateException: GLFW error 65542: EGL: Failed to initialize EGL: EGL is "
       "not or could not be initialized",
       1,
       {},
       "显卡驱动无法创建 OpenGL 环境",
       "",
       "",
       nullptr,
       nullptr},
      {"lwjgl2 glx visual",
       "org.lwjgl.LWJGLException: Could not get visual from GLX 1.3 config\n"
       "\tat org.lwjgl.opengl.LinuxDisplayPeerInfo.initDefaultPeerInfo(Native Method)",
       1,
       {},
       "显卡驱动无法创建 OpenGL 环境",
       "",
       "",
       nullptr,
       nullptr},
      {"window alone",
       "java.lang.RuntimeException: Failed to create the GLFW window\n"
       "\tat net.minecraft.client.util.Window.<init>(Window.java:114)",
       1,
       {},
       "显卡驱动无法创建 OpenGL 环境",
       "",
       "",
       nullptr,
       nullptr},
      {"no DISPLAY",
       "[main/ERROR]: Failed to initialize GLFW, errors: GLFW error during init: "
       "[0x10008]65544 X11: The DISPLAY environment variable is missing\n"
       "java.lang.IllegalStateException: GLFW error before init: [0x10008]X11: The DISPLAY "
       "environment variable is missing\n"
       "java.lang.RuntimeException: Failed to create the GLFW window",
       1,
       {},
       "连不上图形桌面",
       "",
       "",
       nullptr,
       "环境变量 DISPLAY 没有设置"},
      {"wayland display",
       "[Render thread/ERROR]: GLFW error 65544: Wayland: Failed to connect to display",
       1,
       {},
       "连不上图形桌面",
       "",
       "",
       nullptr,
       "WAYLAND_DISPLAY"},
      {"no platform",
       "java.lang.IllegalStateException: GLFW error 65550: Failed to detect any supported platform",
       1,
       {},
       "连不上图形桌面",
       "",
       "",
       nullptr,
       "DISPLAY 和 WAYLAND_DISPLAY"},
      {"system glfw too old",
       "java.lang.ExceptionInInitializerError\n"
       "\tat com.mojang.blaze3d.platform.GLX._initGlfw(GLX.java:80)\n"
       "Caused by: java.lang.NullPointerException: A required function is missing: "
       "glfwInitAllocator\n"
       "\tat org.lwjgl.system.APIUtil.requiredFunctionMissing(APIUtil.java:148)",
       1,
       {},
       "系统的 GLFW 版本不配套",
       "",
       "",
       "Caused by: java.lang.NullPointerException: A required function is missing: "
       "glfwInitAllocator",
       "glfwInitAllocator"},
      {"xrandr missing",
       "java.io.IOException: Cannot run program \"xrandr\": error=2, No such file or directory\n"
       "\tat java.lang.ProcessBuilder.start(ProcessBuilder.java:1048)\n"
       "\tat org.lwjgl.opengl.XRandR$1.run(XRandR.java:52)",
       1,
       {},
       "缺少 xrandr 工具",
       "",
       "",
       nullptr,
       "x11-xserver-utils"},
      {"xrandr output unread",
       "java.lang.ArrayIndexOutOfBoundsException: 0\n"
       "\tat org.lwjgl.opengl.LinuxDisplay.getAvailableDisplayModes(LinuxDisplay.java:951)",
       1,
       {},
       "缺少 xrandr 工具",
       "",
       "",
       nullptr,
       nullptr},
      // A Wayland warning on its own is not a cause.
      {"wayland warning only",
       "[Render thread/WARN]: GLFW error 65548: Wayland: The platform does not support setting "
       "the window position",
       1,
       {},
       "游戏意外退出",
       "log",
       "",
       nullptr,
       nullptr},

      // Native libraries.
      {"32-bit library",
       "[LWJGL] Failed to load a library. Possible solutions:\n"
       "java.lang.UnsatisfiedLinkError: /tmp/lwjgl_alex/3.3.1-build-7/liblwjgl.so: "
       "/tmp/lwjgl_alex/3.3.1-build-7/liblwjgl.so: wrong ELF class: ELFCLASS32 (Possible cause: "
       "can't load IA 32 .so on a AMD 64 platform)",
       1,
       {},
       "本地库与 Java 架构不匹配",
       "verify",
       "",
       nullptr,
       "本地库 liblwjgl.so 是 32 位 x86 的，而当前的 Java 是 64 位 x86（x86_64）的"},
      {"32-bit java",
       "java.lang.UnsatisfiedLinkError: /home/alex/.minecraft/versions/1.12.2/natives/"
       "liblwjgl64.so: /home/alex/.minecraft/versions/1.12.2/natives/liblwjgl64.so: wrong ELF "
       "class: ELFCLASS64 (Possible cause: architecture word width mismatch)",
       1,
       {.versionJava = 8},
       "本地库与 Java 架构不匹配",
       "java",
       "8",
       nullptr,
       "本地库 liblwjgl64.so 是 64 位的，而当前的 Java 是 32 位的"},
      {"other processor",
       "java.lang.UnsatisfiedLinkError: /tmp/lwjgl_alex/liblwjgl.so: /tmp/lwjgl_alex/liblwjgl.so: "
       "cannot open shared object file: No such file or directory (Possible cause: can't load AMD "
       "64 .so on a AARCH64 platform)",
       1,
       {},
       "本地库与 Java 架构不匹配",
       "verify",
       "",
       nullptr,
       "64 位 ARM（aarch64）"},
      {"lwjgl2 on java 17",
       "java.lang.UnsatisfiedLinkError: /home/alex/.minecraft/versions/1.8.9/natives/"
       "liblwjgl64.so: /usr/lib/jvm/java-17-openjdk-amd64/lib/libjawt.so: version "
       "`SUNWprivate_1.1' not found (required by /home/alex/.minecraft/versions/1.8.9/natives/"
       "liblwjgl64.so)",
       1,
       {},
       "需要 Java 8",
       "java",
       "8",
       nullptr,
       "LWJGL 2"},
      {"libjli",
       "/usr/lib/jvm/java-21-openjdk/bin/java: error while loading shared libraries: libjli.so: "
       "cannot open shared object file: No such file or directory",
       127,
       {.versionJava = 21},
       "Java 无法运行",
       "java",
       "21",
       nullptr,
       "libjli.so"},
      // The existing native-library row still answers the rest.
      {"other link error",
       "java.lang.UnsatisfiedLinkError: no lwjgl in java.library.path",
       1,
       {},
       "本地库加载失败",
       "verify",
       "",
       nullptr,
       nullptr},

      // Options the Java refused.
      {"version option on an old java",
       "Unrecognized option: --sun-misc-unsafe-memory-access=allow\n"
       "Error: Could not create the Java Virtual Machine.\n"
       "Error: A fatal exception has occurred. Program will exit.",
       1,
       {.playerJvmArgs = "-XX:+UseG1GC", .versionJava = 25, .javaMajor = 21},
       "Java 版本太旧",
       "java",
       "25",
       "Unrecognized option: --sun-misc-unsafe-memory-access=allow",
       "--sun-misc-unsafe-memory-access=allow 需要 Java 25"},
      {"player's option",
       "Unrecognized VM option 'UseZGC'\n"
       "Did you mean '(+/-)UseZGC'?\n"
       "Error: Could not create the Java Virtual Machine.\n"
       "Error: A fatal exception has occurred. Program will exit.",
       1,
       {.playerJvmArgs = "-XX:+UseZGC -Xss4M", .versionJava = 8, .javaMajor = 8},
       "JVM 参数有误",
       "",
       "",
       "Unrecognized VM option 'UseZGC'",
       "UseZGC"},

      // Java-side Linux specifics.
      {"assistive technology",
       "Exception in thread \"main\" java.awt.AWTError: Assistive Technology not found: "
       "org.GNOME.Accessibility.AtkWrapper\n"
       "\tat java.awt.Toolkit.loadAssistiveTechnologies(Toolkit.java:807)",
       1,
       {},
       "Java 辅助功能组件出错",
       "",
       "",
       nullptr,
       "accessibility.properties"},
      {"mixin for another version",
       "org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: An unexpected "
       "critical error was encountered\n"
       "Caused by: org.spongepowered.asm.mixin.injection.throwables.InjectionError: Critical "
       "injection failure: @Inject annotation on onRenderDebugInfo could not find any targets "
       "matching 'render' in net.minecraft.class_340. Using refmap BetterF3-refmap.json "
       "[PREINJECT Applicator Phase -> betterf3.mixins.json:DebugHudMixin from mod betterf3 -> "
       "Prepare Injections ->  -> handler$zbb000$betterf3$onRenderDebugInfo -> Parse]",
       1,
       {},
       "模组与游戏版本不匹配",
       "mods",
       "",
       nullptr,
       "模组「betterf3」是为别的游戏版本做的"},
      // NVIDIA under Wayland refuses the EGL context GLFW asks for.
      {"wayland egl",
       "[Render thread/ERROR]: GLFW error 65544: EGL: Failed to create context: Arguments are "
       "inconsistent",
       1,
       {},
       "Wayland 下无法创建 EGL 环境",
       "",
       "",
       nullptr,
       "XWayland"},
      // A system GLFW without a function the binding calls fails right at start.
      {"glfw npe",
       "Exception in thread \"Render thread\" java.lang.NullPointerException\n"
       "\tat org.lwjgl.system.Checks.check(Checks.java:188)\n"
       "\tat org.lwjgl.glfw.GLFW.glfwGetWindowContentScale(GLFW.java:3021)\n",
       1,
       {},
       "系统的 GLFW 版本不配套",
       "",
       "",
       nullptr,
       "glfwGetWindowContentScale"},
      {"lwjgl2 glx visual",
       "org.lwjgl.LWJGLException: Could not get visual\n\tat "
       "org.lwjgl.opengl.LinuxDisplayPeerInfo.initDefaultPeerInfo(Native Method)",
       1,
       {},
       "显卡驱动无法创建 OpenGL 环境",
       "",
       "",
       nullptr,
       nullptr},
      // Builds for musl name their distribution in the version line.
      {"alpine bare address",
       fatalBlock(kSegv, "C  0x00000000000012ab") +
           "# JRE version: OpenJDK Runtime Environment (21.0.7+6) (build 21.0.7+6-alpine-r0)\n",
       134,
       {},
       "C 运行库不匹配",
       "",
       "",
       nullptr,
       nullptr},
      // A driver below a frame of the JVM is the likelier cause.
      {"driver below the jvm",
       fatalBlock(kSegv, "V  [libjvm.so+0x8a1f2c]  JNIHandles::resolve+0x1c"),
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       "C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]",
       nullptr,
       "Native frames: (J=compiled Java code, j=interpreted, Vv=VM code, C=native code)\n"
       "V  [libjvm.so+0x8a1f2c]  JNIHandles::resolve+0x1c\n"
       "C  [libglfw.so.3+0x2231]\n"
       "C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]\n\n"},
      // Every wording the JVM has for an option it refuses.
      {"improperly specified",
       "Improperly specified VM option 'MaxGCPauseMillis=abc'\nError: Could not create the Java "
       "Virtual Machine.\nError: A fatal exception has occurred. Program will exit.",
       1,
       {.playerJvmArgs = "-XX:MaxGCPauseMillis=abc"},
       "JVM 参数有误",
       "",
       "",
       nullptr,
       "MaxGCPauseMillis=abc"},
      {"missing plus minus",
       "Missing +/- setting for VM option 'UseG1GC'\nError: Could not create the Java Virtual "
       "Machine.",
       1,
       {.playerJvmArgs = "-XX:UseG1GC"},
       "JVM 参数有误",
       "",
       "",
       nullptr,
       "UseG1GC"},
      {"bare refusal",
       "Error occurred during initialization of VM\nError: Could not create the Java Virtual "
       "Machine.",
       1,
       {},
       "Java 无法启动",
       "",
       "",
       nullptr,
       nullptr},
      // The game's main class is missing from an unreadable client jar.
      {"main class missing",
       "java.lang.ClassNotFoundException: net.minecraft.client.main.Main\n\tat "
       "java.base/jdk.internal.loader.BuiltinClassLoader.loadClass(BuiltinClassLoader.java:641)",
       1,
       {},
       "游戏文件损坏",
       "verify",
       "",
       nullptr,
       "主类"},
      // A prefix another launcher put before every line of the block.
      {"prefixed fatal block",
       "Client> #\nClient> # A fatal error has been detected by the Java Runtime Environment:\n"
       "Client> #\nClient> #  SIGSEGV (0xb) at pc=0x1, pid=1, tid=2\nClient> #\n"
       "Client> # Problematic frame:\nClient> # C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]\n",
       134,
       {},
       "显卡驱动崩溃",
       "",
       "",
       "# C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]",
       nullptr},
  };
  for (const auto& c : cases) {
    // hsErr is handed over as text already read, so no file has to exist at this path. The path is
    // filled in only together with the text, which keeps a row without a report from naming one.
    // In "bare address, stack in hs_err" the printed frame is 0x0 and names no library, so the
    // answer must come from this text: its first frame with a library is libGLX_nvidia.so.0, hence
    // the driver title.
    CrashEvidence ev{.text = c.text,
                     .hsErr = c.hsErr,
                     .hsErrPath = c.hsErr.empty() ? "" : "/run/hs_err_pid48213.log"};
    // Exit codes above 128 are 128 plus the signal: 134 is SIGABRT (6), which HotSpot raises after
    // its report, and 137 is SIGKILL (9). The facts decide between rows with like output. With
    // 137, killedByLauncher gives the general title, memoryByHand offers "memory" with "auto", and
    // no facts give the same title as memoryByHand but no fix. For a refused option, versionJava
    // 25 with javaMajor 21 means the Java is too old, while 8 with 8 and UseZGC in playerJvmArgs
    // blames the player's arguments.
    std::optional<Diagnosis> d = diagnoseGathered(ev, c.exitCode, c.facts);
    // ASSERT leaves the whole test at the first row without a diagnosis, because the lines below
    // dereference d. The EXPECT checks let the remaining rows run, so the row name is added to
    // each message to tell them apart.
    ASSERT_TRUE(d) << c.name;
    // Several rows pin which cause wins when the text matches more than one. "no DISPLAY" also
    // contains "Failed to create the GLFW window", which in "window alone" means an OpenGL
    // problem, yet the missing display must win. The GLFW number does not settle it either: 65544
    // occurs with a missing DISPLAY, a failed Wayland connection and a refused EGL context, and
    // the last has a title of its own. In "driver below the jvm" the driver is the third frame,
    // and neither libjvm.so nor libglfw.so.3 above it may take the blame.
    EXPECT_EQ(d->Title, c.title) << c.name;
    // The general title comes with "log", so even a run without a known cause offers the player
    // something to do.
    EXPECT_EQ(d->Fix, c.fix) << c.name;
    // For "java" this is the major version to switch to. It follows versionJava in the libjli row
    // (21), but "lwjgl2 on java 17" passes no facts and still expects "8", so there it cannot come
    // from the facts.
    EXPECT_EQ(d->FixArg, c.fixArg) << c.name;
    if (c.evidence) {
      // Compares the whole line, so both the choice of line and its trimming are fixed. In "glx
      // bad fbconfig" the error appears twice and the first occurrence is expected, timestamp
      // included. In "system glfw too old" the line is the "Caused by:" one and not the exception
      // that opens the trace. In "prefixed fatal block" the text "Client> " must be gone, leaving
      // "# C  [libnvidia-glcore.so.535.146.02+0xe1c7a0]".
      EXPECT_EQ(d->Evidence, c.evidence) << c.name;
    }
    if (c.detailHas) {
      // Only a fragment is compared, so the wording around it can change without touching the
      // table. The fragments are mostly the parts taken from the output or the advice that
      // matters: "from mod betterf3" must turn up as 模组「betterf3」, and "on a AARCH64 platform" as
      // 64 位 ARM（aarch64）. The full detail is printed on failure because the fragment alone would
      // not show what was said instead.
      EXPECT_NE(d->Detail.find(c.detailHas), std::string::npos) << c.name << ": " << d->Detail;
    }
    // These two titles are the exception because their rows hold no line that proves a cause: the
    // verdict rests on the exit code, or on nothing better being found. Any other title claims a
    // cause read from the output, so it must be able to show the line behind it, also in rows that
    // leave evidence at nullptr. A new title that is not based on a line has to be added to this
    // condition.
    if (d->Title != "游戏意外退出" && d->Title != "游戏被系统结束") {
      EXPECT_FALSE(d->Evidence.empty()) << c.name;
    }
    if (!d->Fix.empty()) {
      // The wording of the label is left open; what counts is that an offered fix never reaches
      // the player without one.
      EXPECT_FALSE(d->FixLabel.empty()) << c.name;
    }
  }
}

// Exit code 0 is a crash only when the output shows the game never got going.
TEST(CrashExcerptsTest, CleanExitIsACrashOnlyWhenStartFailed) {
  // Only the title matters here, since the question is whether there is a diagnosis at all. The
  // rows have no name, so the text itself identifies them in failure messages.
  struct Case {
    const char* text;
    const char* title;  // nullptr: no diagnosis
  } cases[] = {
      {"[Render thread/ERROR]: GLFW error 65543: GLX: Failed to create context: GLXBadFBConfig",
       "显卡驱动无法创建 OpenGL 环境"},
      {"java.lang.IllegalStateException: GLFW error 65542: WGL: The driver does not appear to "
       "support OpenGL",
       "显卡驱动不支持 OpenGL"},
      {"Error: Could not find or load main class net.minecraft.client.main.Main", "游戏文件损坏"},
      {"[Render thread/INFO]: Stopping!", nullptr},
      // Noise of a session that ran and was closed normally.
      {"[Render thread/WARN]: GLFW error 65548: Wayland: The platform does not support setting "
       "the window position\n"
       "[Worker-Main-4/WARN]: java.lang.UnsatisfiedLinkError: no jemalloc in java.library.path\n"
       "[Server thread/ERROR]: java.lang.OutOfMemoryError: Direct buffer memory in a mod's "
       "watchdog, recovered\n"
       "[Render thread/INFO]: Stopping!",
       nullptr},
  };
  for (const auto& c : cases) {
    // Exit code 0 with no facts and no JVM report, so the text alone has to justify a diagnosis.
    // The noise row shows how much stricter this is: a missing library in java.library.path is a
    // cause after exit code 1 in "other link error" above, but here a similar line, a Wayland
    // warning and an OutOfMemoryError together must still give nothing.
    auto d = diagnoseGathered({.text = c.text}, 0, {});
    if (!c.title) {
      // When a diagnosis turns up where none belongs, its title is printed to show which rule was
      // too eager.
      EXPECT_FALSE(d) << c.text << " → " << (d ? d->Title : "");
      // The checks below need both a title and a diagnosis, and this row has neither.
      continue;
    }
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->Title, c.title) << c.text;
  }
}

// These tests go through real files because newestHsErr and diagnoseExit take a folder and must
// pick the report themselves, whereas the tables above hand the text over directly.
class CrashFilesTest : public testing::SandboxedTest {
 protected:
  // Set a minute back so that a file can be dated on either side of the start and still lie in the
  // past: start - 10s is 70 seconds ago and start + 5s is 55 seconds ago. GoogleTest builds a new
  // fixture for each test, so the value is fresh every time.
  WallTime start = std::chrono::system_clock::now() - 60s;
  std::string hsErr(const std::string& name, const std::string& text, WallTime mtime) {
    std::string p = sandbox.write(name, text);
    // Must come after the write, which stamps the file with the current time. Without this step
    // each report would look newer than start and count as part of the run. The file clock may use
    // another epoch than the system clock, so the time is converted, not copied.
    std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(mtime));
    return p;
  }
};

// The JVM writes hs_err_pid*.log into the game's working folder; only one from
// this run counts, and it becomes the report the player can open.
TEST_F(CrashFilesTest, HsErrFromThisRunIsReadAndNamed) {
  // The frame in the header is a bare address, so only the stack below it leads to OpenAL. The
  // older report written next names a graphics driver instead, which makes the title tell which of
  // the two files was read.
  const std::string bare = fatalBlock(kSegv, "C  0x0000000000000000") +
                           "\nNative frames: (J=compiled Java code, j=interpreted, Vv=VM code, "
                           "C=native code)\nC  0x0000000000000000\nC  [libopenal.so+0x1d2e0]\n\n";
  hsErr("hs_err_pid100.log", fatalBlock(kSegv, "C  [libnvidia-glcore.so.1+0x1]"), start - 10s);
  // The folder does hold a report with a matching name, so the empty result can only come from its
  // age.
  EXPECT_EQ(newestHsErr(sandbox.path(), start), "");
  // Nothing printed: an old hs_err alone is no reason.
  auto d = diagnoseExit(sandbox.path(), start, {"[Render thread/INFO]: Stopping!"}, 1, {});
  ASSERT_TRUE(d);
  // Reading the old report would have given the driver title here.
  EXPECT_EQ(d->Title, "游戏意外退出");

  std::string fresh = hsErr("hs_err_pid200.log", bare, start + 5s);
  // Written without setting a time, so it is newer than the report at start + 5s. A choice by time
  // alone would return this file; the ending .txt has to rule it out.
  sandbox.write("hs_err_pid300.txt", "not the JVM's");
  EXPECT_EQ(newestHsErr(sandbox.path(), start), fresh);
  // The output holds no fatal block this time, so the cause can come only from the file. The old
  // report is still in the folder and must go on being ignored.
  d = diagnoseExit(sandbox.path(), start, {"[Render thread/INFO]: Loaded 1247 advancements"}, 134,
                   {});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Title, "声音组件崩溃");
  // No leading "# ", unlike evidence taken from the printed block, because this line comes from
  // the stack listing in the file.
  EXPECT_EQ(d->Evidence, "C  [libopenal.so+0x1d2e0]");
  // The path must be the one of the file that was read, so that the player opens the report the
  // diagnosis is based on.
  EXPECT_EQ(d->Report, fresh);
}

}  // namespace
}  // namespace qv
