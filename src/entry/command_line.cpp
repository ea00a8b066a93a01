/*
 * Turns the argument list into a CommandLine in one pass from left to right, ending at the first
 * argument it cannot accept. Two helpers settle whether an option must or must not carry a value,
 * and a server address is checked for its form alone, with no lookup. The rule tying two options
 * together waits until the pass is done, so their order is free.
 */
#include "entry/command_line.hpp"

#include <charconv>
#include <string_view>

namespace qv::entry {

namespace {

// HOST or HOST:PORT, as the game's own server field takes it; a bracketed
// IPv6 address may carry a port after its bracket.
bool validServer(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and non-ASCII
    // host names would be refused as control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\' || c == 0x7f) return false;
  }
  std::string_view host = s, port;
  if (s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    // For [::1]:25565 the bracket closes at index 4, leaving :25565 here, so the host is ::1 and
    // the port 25565.
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    host = s.substr(1, close - 1);
  } else if (auto colon = s.rfind(':'); colon != std::string_view::npos) {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    // The split is at the last colon, so a bare ::1 gives host ":" and port 1; the colon left in
    // the host refuses it, as IPv6 needs brackets.
    if (port.empty() || host.find(':') != std::string_view::npos) return false;
  }
  if (host.empty()) return false;
  if (port.empty()) return true;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end check refuses 25565x, and a number too large for unsigned shows up in ec.
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

std::string usageHint() { return "；运行 quillaven --help 查看用法"; }

}  // namespace

Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
  CommandLine out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg, value;
    bool inlineValue = false;
    if (arg.starts_with("--")) {
      // Splits at the first equals sign, so --launch=a=b gives the value a=b.
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
    }
    auto takeValue = [&]() -> Result<std::string> {
      if (inlineValue) {
        if (value.empty()) return fail("选项 " + std::string(name) + " 缺少值" + usageHint());
        return std::string(value);
      }
      // A value that itself starts with two dashes has to be given with the equals sign.
      if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
        return fail("选项 " + std::string(name) + " 缺少值" + usageHint());
      // Advances the loop's own index, so the value is not parsed as the next argument.
      return args[++i];
    };
    auto noValue = [&]() -> Status {
      if (inlineValue) return fail("选项 " + std::string(name) + " 不带值" + usageHint());
      return {};
    };
    if (name == "--headless") {
      QV_TRY_STATUS(noValue());
      out.headless = true;
    } else if (name == "--version") {
      QV_TRY_STATUS(noValue());
      out.version = true;
    } else if (name == "--help" || name == "-h") {
      QV_TRY_STATUS(noValue());
      out.help = true;
    } else if (name == "--launch") {
      out.launch = QV_TRY(takeValue());
    } else if (name == "--server") {
      out.server = QV_TRY(takeValue());
      if (!validServer(out.server))
        return fail("无效的服务器地址 " + out.server + "，应为 主机名 或 主机名:端口");
    } else if (arg.starts_with("-")) {
      return fail("未知选项 " + std::string(arg) + usageHint());
    } else {
      return fail("多余的参数 " + std::string(arg) + usageHint());
    }
  }
  if (!out.server.empty() && out.launch.empty())
    return fail("--server 需要与 --launch 一起使用" + usageHint());
  return out;
}

std::string helpText() {
  return "用法：quillaven [选项]\n"
         "\n"
         "Quillaven 雀岚启动器：Minecraft: Java 版启动器。\n"
         "\n"
         "选项：\n"
         "  --headless             只运行本地服务，不打开窗口，在标准输出上打印页面地址\n"
         "  --launch 实例          用当前选中的账户启动该实例（与主页的“开始游戏”相同）\n"
         "  --server 主机[:端口]   与 --launch 一起使用：游戏启动后直接加入该服务器\n"
         "  --version              显示版本并退出\n"
         "  --help                 显示本帮助并退出\n"
         "\n"
         "同一个数据文件夹只运行一个启动器：再次启动时，命令行会交给正在运行的启动器，\n"
         "它的窗口会被唤起，--launch 由它执行。\n"
         "\n"
         "环境变量：QUILLAVEN_DATA 指定数据文件夹（默认游戏文件夹为其中的 .minecraft）。\n";
}

}  // namespace qv::entry
