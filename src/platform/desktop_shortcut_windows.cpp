// FIXME: a shell link (IShellLinkW) in the Start menu's Programs folder and on
// the desktop is the Windows form; until it exists the player is told.

#include "platform/desktop_shortcut.hpp"

namespace qv::platform {

Result<std::vector<std::string>> writeShortcut(Shortcut, const std::vector<std::string>&) {
  return fail("此系统上还不能创建桌面快捷方式");
}

Status removeShortcut(const std::string&) { return {}; }

bool hasShortcut(const std::string&) { return false; }

}  // namespace qv::platform
