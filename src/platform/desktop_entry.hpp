#pragma once
// The text of a desktop entry (the menu's and the desktop's launcher files)
// for a shortcut. Names and arguments are data: each is quoted by the entry
// format's own rules, so no instance name is ever read as a field code, a
// second argument or shell text.

#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct Shortcut {
  std::string key;                   // names the file: letters, digits, '-' and '.'
  std::string name;                  // shown under the icon
  std::vector<std::string> command;  // program and arguments
  std::string icon;                  // an icon name or an absolute picture path
};

// One argument of the Exec key, quoted when it needs to be.
std::string quoteExecArgument(std::string_view arg);
// A value of a string key: backslashes and line breaks escaped.
std::string escapeEntryValue(std::string_view value);
// The whole entry.
std::string desktopEntryText(const Shortcut& shortcut);

}  // namespace qv::platform
