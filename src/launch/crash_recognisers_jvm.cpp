#include "launch/crash_recognisers_jvm.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr std::string_view kFatal =
    "A fatal error has been detected by the Java Runtime Environment";
// The block's header is a dozen short lines; looking no further keeps a long
// log from being scanned for a frame that is not there.
constexpr size_t kHeaderWindow = 4096;

struct Frame {
  std::string_view line;     // such as "C  [libGLX_nvidia.so.0+0x4f3a1]", inside its text
  std::string_view library;  // empty for a bare address or Java code
};

// The library of a native ("C") or VM ("V") frame; Java frames carry code
// addresses in their brackets, not a library.
std::string_view libraryOf(std::string_view frame) {
  if (frame.empty() || (frame[0] != 'C' && frame[0] != 'V')) return {};
  // "C  [libGLX_nvidia.so.0+0x4f3a1]" gives "libGLX_nvidia.so.0". A frame without an offset ends
  // at the "]" instead, and a bare address has no "[" and gives an empty view.
  size_t open = frame.find('[');
  if (open == std::string_view::npos) return {};
  size_t close = frame.find_first_of("+]", open + 1);
  if (close == std::string_view::npos) return {};
  return frame.substr(open + 1, close - open - 1);
}

// The marker is set whenever a block is found; the signal and the frame may each stay empty.
struct Header {
  std::string_view marker;  // the block's first line, for want of a frame
  std::string_view signal;
  Frame frame;
};

std::optional<Header> fatalHeader(std::string_view text) {
  size_t at = text.find(kFatal);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view window = text.substr(at, kHeaderWindow);
  static const RE2 signal(R"(#\s+(SIG[A-Z]+|EXCEPTION_[A-Z_]+) \(0x)");
  // The frame is read from the line after the "Problematic frame:" label, without its leading "#"
  // and without a trailing carriage return.
  static const RE2 frame(R"(Problematic frame:[ \t\r]*\n#[ \t]*(\S[^\n\r]*))");
  const re2::StringPiece piece(window.data(), window.size());
  re2::StringPiece sig, line;
  // Cut from the text rather than taken from kFatal, so that the marker is also a view into the
  // evidence.
  Header h{.marker = text.substr(at, kFatal.size())};
  if (RE2::PartialMatch(piece, signal, &sig)) h.signal = std::string_view(sig.data(), sig.size());
  if (RE2::PartialMatch(piece, frame, &line)) {
    h.frame.line = std::string_view(line.data(), line.size());
    h.frame.library = libraryOf(h.frame.line);
  }
  return h;
}

// The native frames with a library of the stack in an hs_err file (or a
// pasted piece of one), top first.
std::vector<Frame> nativeFrames(std::string_view hsErr) {
  std::vector<Frame> out;
  size_t at = hsErr.find("Native frames:");
  if (at == std::string_view::npos) return out;
  size_t pos = hsErr.find('\n', at);
  while (pos != std::string_view::npos && pos + 1 < hsErr.size()) {
    size_t end = hsErr.find('\n', pos + 1);
    std::string_view line =
        hsErr.substr(pos + 1, (end == std::string_view::npos ? hsErr.size() : end) - pos - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the stack ends at the first blank line
    if (line[0] == 'C' && !libraryOf(line).empty()) out.push_back(Frame{line, libraryOf(line)});
    pos = end;
  }
  return out;
}

// The prefixes are lower case and compared exactly, so the name must have gone through lower()
// first.
bool startsWithAny(const std::string& name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return name.starts_with(p); });
}

enum class Culprit { Graphics, Audio, Bundled, CLibrary, Other };

Culprit culpritOf(const std::string& name) {
  // The bundled GLFW starts like the system's libGL, so it is looked at first.
  if (startsWithAny(name, {"liblwjgl", "lwjgl", "libglfw", "glfw"})) return Culprit::Bundled;
  if (startsWithAny(name, {"libnvidia-",
                           "libglx",
                           "libgl.",
                           "libgldispatch",
                           "libglesv",
                           "libglapi",
                           "libegl",
                           "libgallium",
                           "libllvm",
                           "libdrm",
                           "libvulkan_",
                           "nvoglv",
                           "atio6axx",
                           "atioglxx",
                           "atig6pxx",
                           "ig4dev",
                           "libglprogrammability",
                           "glengine",
                           "applemetalopengl",
                           "libglimage"}) ||
      name.find("_dri.so") != std::string::npos ||
      (name.starts_with("ig") && name.find("icd") != std::string::npos)) {
    return Culprit::Graphics;
  }
  if (startsWithAny(name, {"libopenal", "openal", "soft_oal", "libjack", "libpulse", "libasound",
                           "libpipewire"})) {
    return Culprit::Audio;
  }
  if (startsWithAny(name, {"libc.", "libc-", "ld-musl", "ld-linux"})) return Culprit::CLibrary;
  return Culprit::Other;
}

Diagnosis explain(std::string_view library, std::string_view signal, bool musl) {
  const std::string lib(library);
  const std::string name = text::asciiLower(library);
  const std::string how = signal.empty() ? std::string() : fmt::format("（{}）", signal);
  const Culprit culprit = library.empty() ? Culprit::Other : culpritOf(name);
  if ((library.empty() || culprit == Culprit::CLibrary) && musl) {
    return {
        .Title = "C 运行库不匹配",
        .Detail = fmt::format(
            "Java 或游戏的本地库是为 glibc 编译的，而这个系统用的是 musl（例如 Alpine），所以在 "
            "C 运行库里崩溃了{}。请安装发行版为 musl 编译的 Java，或在使用 glibc "
            "的系统上运行游戏。",
            how)};
  }
  switch (culprit) {
    case Culprit::Graphics: {
      std::string detail = fmt::format(
          "游戏在显卡驱动（{}）里崩溃了{}。请把显卡驱动更新到最新版本（Linux 上即 Mesa 或 NVIDIA "
          "驱动），并确认"
          "系统里没有混装不同版本的驱动。",
          lib, how);
      if (startsWithAny(name, {"libnvidia-", "libglx_nvidia", "nvoglv"})) {
        detail +=
            "使用 NVIDIA 驱动时，还可以关掉线程优化：在 nvidia-settings 里关闭 Threaded "
            "Optimization，或给游戏设置环境变量 __GL_THREADED_OPTIMIZATIONS=0。";
      }
      return {.Title = "显卡驱动崩溃", .Detail = std::move(detail)};
    }
    case Culprit::Audio:
      return {.Title = "声音组件崩溃",
              .Detail = fmt::format(
                  "游戏在声音后端（{}）里崩溃了{}。可以让 OpenAL 换一个声音后端：在 ~/.alsoftrc 的 "
                  "[general] 段写上 drivers=pulse,alsa（或给游戏设置环境变量 "
                  "ALSOFT_DRIVERS=pulse），并确认 PipeWire 或 PulseAudio 正常运行。",
                  lib, how)};
    case Culprit::Bundled:
      return {.Title = "本地库崩溃",
              .Detail = fmt::format(
                  "游戏自带的本地库 {} 崩溃了{}，它可能已损坏或与系统不匹配。重新解压并补全本地库"
                  "通常能解决。",
                  lib, how),
              .Fix = "verify",
              .FixLabel = "重新解压并补全"};
    default:
      break;
  }
  if (library.empty()) {
    return {.Title = "本地代码崩溃",
            .Detail = fmt::format("Java 在本地代码里崩溃了{}，没能确定是哪个库。详细信息在 Java "
                                  "写下的 hs_err 错误报告里，可以把它发给模组作者。",
                                  how)};
  }
  return {.Title = "本地代码崩溃",
          .Detail = fmt::format("Java 在本地库 {} 里崩溃了{}。这个库可能与系统不兼容或已损坏；"
                                "如果它来自某个模组，试着更新或移除那个模组。",
                                lib, how)};
}

}  // namespace

std::optional<JvmCrash> recogniseJvmCrash(const JvmCrashEvidence& evidence) {
  // The file holds the same header as the output and the whole stack besides.
  bool fromHsErr = true;
  auto h = fatalHeader(evidence.hsErr);
  if (!h) {
    fromHsErr = false;
    h = fatalHeader(evidence.output);
  }
  // A stack alone (pasted from the file) still says which library crashed.
  std::vector<Frame> stack = nativeFrames(evidence.hsErr);
  bool stackFromHsErr = true;
  if (stack.empty()) {
    stack = nativeFrames(evidence.output);
    stackFromHsErr = false;
  }
  if (!h && stack.empty()) return std::nullopt;
  Frame frame = h ? h->frame : Frame{};
  if (frame.library.empty() && !stack.empty()) {
    frame = stack.front();
    fromHsErr = stackFromHsErr;
  }
  // A driver anywhere below a frame of the JVM, GLFW or the C library is the likelier cause.
  if (frame.library.empty() || culpritOf(text::asciiLower(frame.library)) != Culprit::Graphics) {
    for (const Frame& f : stack) {
      if (culpritOf(text::asciiLower(f.library)) == Culprit::Graphics) {
        frame = f;
        fromHsErr = stackFromHsErr;
        break;
      }
    }
  }
  if (!h && culpritOf(text::asciiLower(frame.library)) != Culprit::Graphics) return std::nullopt;
  // Builds for musl name it, or their distribution, in the version line.
  auto muslIn = [](std::string_view t) {
    return t.find("musl") != std::string_view::npos || t.find("-alpine") != std::string_view::npos;
  };
  const bool musl = muslIn(evidence.hsErr) || muslIn(evidence.output);
  std::string_view signal = h ? h->signal : std::string_view();
  std::string_view shown = frame.line.empty() ? h->marker : frame.line;
  Recognised hit{explain(frame.library, signal, musl), shown, 0};
  const bool unknown =
      !frame.library.empty() && culpritOf(text::asciiLower(frame.library)) == Culprit::Other;
  return JvmCrash{std::move(hit), fromHsErr, frame.library, unknown};
}

}  // namespace qv
