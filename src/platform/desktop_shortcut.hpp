#pragma once
// Shortcuts on the player's desktop: an entry in the application menu and,
// where the desktop has a folder of its own, a launcher icon there.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/desktop_entry.hpp"

namespace qv::platform {

// Writes (or rewrites) the shortcut; the files written. An empty command
// runs this launcher's own program with `arguments`.
Result<std::vector<std::string>> writeShortcut(Shortcut shortcut,
                                               const std::vector<std::string>& arguments);
// Removes the shortcut's files; having none is fine.
Status removeShortcut(const std::string& key);
// Whether the shortcut exists in the application menu.
bool hasShortcut(const std::string& key);

}  // namespace qv::platform
