#pragma once
// Colours of blocks seen from above: a built-in table of common blocks, dye
// colours, and guesses from the shape of a name for everything else (modded
// blocks included).

#include <cstdint>
#include <string_view>

namespace qv {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// The colour of a block name without namespace; alpha 0 for blocks that are
// not seen (air and the like).
Rgba guessColor(std::string_view name);

// guessColor through a process-wide cache; `visible` is alpha != 0.
struct BlockColor {
  Rgba color;
  bool visible = false;
};
BlockColor blockColor(std::string_view name);

}  // namespace qv
