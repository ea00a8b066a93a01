#pragma once
// The pieces of the game's command line that need no files: heap size,
// placeholders, the removal of repeated JVM options and the arguments that
// join a server.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gamedata/version.hpp"

namespace qv {

// Heap size in MiB for a machine with `totalMB` of physical memory (0 when
// unknown); a modded game gets more.
int autoMemoryFor(int64_t totalMB, bool modded);
// The same for this machine.
int AutoMemory(bool modded);

// Whether the main class belongs to a mod loader.
bool hasLoader(const Version& resolved);
// Whether the main class is one of the loaders that patch the game jar in
// place and so must not share it with the plain version.
bool isForgeLike(const Version& resolved);

using Placeholders = std::map<std::string, std::string, std::less<>>;

// Replaces every "${name}" whose name is in the table; other names stay as written.
std::string fillPlaceholders(std::string_view text, const Placeholders& values);

// Splits at runs of white space, the full-width space of Chinese input
// methods included; nothing is interpreted.
std::vector<std::string> splitArgs(std::string_view text);

// Keeps only the last of the JVM options that set the same thing (heap
// sizes, -XX switches, -D properties), each at its own position. Only the
// options before the main class are looked at.
std::vector<std::string> dedupeJVM(const std::vector<std::string>& args);

// Whether the game version understands "--quickPlayMultiplayer" (1.20 and later).
bool quickPlay(std::string_view gameVersion);

// The game arguments that join a server at start; none for an address that
// is not a plain host name with an optional port.
std::vector<std::string> serverArgs(std::string_view gameVersion, const std::string& server);

// The file's size, or -1 when it cannot be examined.
int64_t fileSize(const std::string& path);

}  // namespace qv
