#include "platform/desktop_entry.hpp"

namespace qv::platform {

std::string quoteExecArgument(std::string_view raw) {
  // The control characters the value's escapes drop go first, so that the
  // quoting is decided on what stays (an argument of nothing but those is an
  // empty one, not none).
  std::string arg;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t' || c == '\r') arg += c;
  }
  // Characters the Exec key reserves; an argument with any of them, or an
  // empty one, goes in double quotes.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`=";
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    // "%" would start a field code wherever it stands.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string escapeEntryValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Readers drop the blanks that start a value; "\s" is a kept one.
        out += out.empty() ? "\\s" : " ";
        break;
      default:
        // Other control characters have no place in a name.
        if (static_cast<unsigned char>(c) < 0x20) break;
        out += c;
    }
  }
  return out;
}

std::string desktopEntryText(const Shortcut& s) {
  std::string exec;
  for (const auto& a : s.command) {
    if (!exec.empty()) exec += ' ';
    exec += quoteExecArgument(a);
  }
  std::string out =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n";
  out += "Name=" + escapeEntryValue(s.name) + "\n";
  out += "Comment=" + escapeEntryValue("用 Quillaven 雀岚启动器启动 " + s.name) + "\n";
  // The Exec value is a string too: its own quoting comes first, then the
  // string escapes on top.
  out += "Exec=" + escapeEntryValue(exec) + "\n";
  if (!s.icon.empty()) out += "Icon=" + escapeEntryValue(s.icon) + "\n";
  out +=
      "Terminal=false\n"
      "Categories=Game;\n"
      "StartupNotify=true\n";
  return out;
}

}  // namespace qv::platform
