#pragma once
// The launcher's own ordering of loader version texts, and the two text rules
// the Forge and NeoForge code relies on.

#include <string>
#include <string_view>

namespace qv {

// The field separators of version texts: ".", "-" and "+".
bool splitVer(char c);

// Whether `a` sorts before `b`: field by field, numerically where both fields
// are decimal integers, else byte-wise; a text that runs out first sorts
// first. So 47.2.0 < 47.10.0, 1.0 < 1.0.1, and 01 equals 1.
bool verLess(std::string_view a, std::string_view b);

// The Forge build without the game version around it:
// 1.7.10-10.13.4.1614-1.7.10 -> 10.13.4.1614 for game 1.7.10.
std::string forgePart(std::string_view full, std::string_view game);

// The game version a NeoForge version is built for (20.4.237 -> 1.20.4,
// 21.0.167 -> 1.21, 26.1.1.2 -> 26.1.1), or empty when it cannot tell.
std::string NeoGame(std::string_view neo);

}  // namespace qv
