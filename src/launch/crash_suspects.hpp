#pragma once
// Which installed mods a crash points at. Stack frames, class names in
// messages, Mixin configurations, mod ids in the loaders' messages, jar file
// names and native libraries are mapped to the jars of the mods folder. The
// game's own code, the loaders', Mixin's, LWJGL's, the JDK's and common
// libraries' never make a suspect.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/mod_metadata.hpp"

namespace qv {

// Indexes into `mods`, the mod named first in the text first. The text is
// read in order, so the top frames of a crash report (which leads the
// evidence) come before anything the log mentions later.
std::vector<size_t> findSuspects(std::string_view text, std::span<const content::ModMetadata> mods);

// The mod a fully qualified class name belongs to (by its package roots,
// the longest root winning); nullptr for none or a class of the platform.
const content::ModMetadata* modOfClass(std::string_view className,
                                       std::span<const content::ModMetadata> mods);

// The mod that shipped or unpacked a native library named in a crash: one
// that carries a file of that name, or whose id is part of the library's
// name or of its path in the fatal-error file's library list.
const content::ModMetadata* modOfLibrary(std::string_view library, std::string_view hsErr,
                                         std::span<const content::ModMetadata> mods);

// Whether a class name belongs to the game, a loader, Mixin, LWJGL, the JDK
// or a common library.
bool platformClass(std::string_view className);

const content::ModMetadata* modById(std::string_view id,
                                    std::span<const content::ModMetadata> mods);
// By the jar's file name (a path is cut to its last part).
const content::ModMetadata* modByFile(std::string_view file,
                                      std::span<const content::ModMetadata> mods);

}  // namespace qv
