#pragma once
// Finding programs the way a shell would, for the wrapper commands a game may
// run under: only a found program is started, since starting one takes a
// full path and makes no search of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// The full path of `name`: a name with a path separator is taken as it is
// when it is an absolute path of an executable file; a bare name is looked
// up in the folders of PATH in order. None when nothing executable is found.
std::optional<std::string> findProgram(std::string_view name);

// The wrappers this system knows how to offer (performance overlays, game
// mode, the dedicated graphics card), in the order they are offered. The page
// shows the ones found; anything else can still be typed.
const std::vector<std::string>& knownWrappers();

}  // namespace qv::platform
