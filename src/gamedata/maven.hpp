#pragma once
// Maven coordinates (group:artifact:version[:classifier][@extension]).

#include <string>
#include <string_view>

namespace qv {

// The artifact's path relative to a repository root, with forward slashes:
// org.ow2.asm:asm:9.6 -> org/ow2/asm/asm/9.6/asm-9.6.jar. Coordinates with
// fewer than three parts come back unchanged (without any "@" part).
std::string MavenPath(std::string_view coords);

// What identifies a library whatever its version: group:artifact, plus the
// classifier when there is one, so natives stay apart from the main jar.
std::string libKey(std::string_view coords);

}  // namespace qv
