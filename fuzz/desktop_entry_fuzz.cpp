// A shortcut's desktop entry written from an instance's name and command
// (parts cut at NUL bytes: name, icon, then the arguments). Read back by the
// entry format's rules, every line is one of the writer's keys (a name never
// makes a line of its own), and the name, icon and arguments come back as
// given, less the control characters the writer drops.
#include <set>

#include "fuzz_support.hpp"
#include "platform/desktop_entry.hpp"

using namespace qv;

namespace {

// What the writer promises to keep: every character but the control ones
// other than line feed, tab and carriage return.
std::string kept(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t' || c == '\r') out += c;
  }
  return out;
}

// A string value as readers take it: blanks after "=" dropped, then the
// escapes \s \n \t \r \\ undone.
std::string unescape(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    FUZZ_CHECK(i + 1 < v.size());
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        FUZZ_CHECK(false && "unknown escape");
    }
  }
  return out;
}

// The Exec value's own quoting, after the string escapes: arguments split at
// blanks, double quotes around reserved characters with \" \` \$ \\ inside,
// and "%%" for a percent sign anywhere.
std::vector<std::string> execArguments(std::string_view v) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`=";
  std::vector<std::string> out;
  size_t i = 0;
  while (i < v.size()) {
    std::string arg;
    if (v[i] == '"') {
      for (++i;; ++i) {
        FUZZ_CHECK(i < v.size());
        if (v[i] == '"') break;
        if (v[i] == '\\') {
          FUZZ_CHECK(i + 1 < v.size());
          char next = v[++i];
          FUZZ_CHECK(next == '"' || next == '`' || next == '$' || next == '\\');
          arg += next;
        } else if (v[i] == '%') {
          FUZZ_CHECK(i + 1 < v.size() && v[i + 1] == '%');
          arg += v[i++];
        } else {
          arg += v[i];
        }
      }
      ++i;
    } else {
      for (; i < v.size() && v[i] != ' '; ++i) {
        FUZZ_CHECK(reserved.find(v[i]) == std::string_view::npos);
        if (v[i] == '%') {
          FUZZ_CHECK(i + 1 < v.size() && v[i + 1] == '%');
          ++i;
        }
        arg += v[i];
      }
    }
    out.push_back(std::move(arg));
    if (i < v.size()) {
      FUZZ_CHECK(v[i] == ' ');
      ++i;
      FUZZ_CHECK(i < v.size());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto in = fuzz::cutAt(fuzz::text(data, size), '\0', 8);
  platform::Shortcut s;
  s.key = "Dfuzz";
  s.name = in[0];
  if (in.size() > 1) s.icon = in[1];
  for (size_t i = 2; i < in.size(); ++i) s.command.push_back(in[i]);
  if (s.command.empty()) s.command.push_back("/usr/bin/quillaven");

  std::string text = platform::desktopEntryText(s);
  FUZZ_CHECK(text.starts_with("[Desktop Entry]\n") && text.ends_with("\n"));
  static const std::set<std::string> keys = {"Type",     "Version",    "Name",
                                             "Comment",  "Exec",       "Icon",
                                             "Terminal", "Categories", "StartupNotify"};
  std::set<std::string> seen;
  std::string name, icon, exec;
  std::string_view rest = std::string_view(text).substr(16);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    size_t eq = line.find('=');
    FUZZ_CHECK(eq != std::string_view::npos);
    std::string key(line.substr(0, eq));
    FUZZ_CHECK(keys.count(key) && seen.insert(key).second);
    std::string_view value = line.substr(eq + 1);
    if (key == "Name") name = unescape(value);
    if (key == "Icon") icon = unescape(value);
    if (key == "Exec") exec = unescape(value);
  }
  FUZZ_CHECK(name == kept(s.name));
  FUZZ_CHECK(seen.count("Icon") == !s.icon.empty());
  // A value made only of dropped characters is an empty icon: harmless.
  FUZZ_CHECK(icon == kept(s.icon));
  std::vector<std::string> args = execArguments(exec);
  FUZZ_CHECK(args.size() == s.command.size());
  for (size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(args[i] == kept(s.command[i]));
  return 0;
}
