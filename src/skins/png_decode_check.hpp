#pragma once
// Whether a PNG decodes from its signature to its end chunk: every chunk's
// checksum right, the pixel data complete. A header alone says nothing of
// the chunks after it, and the game cannot show a skin it cannot decode.

#include <cstdint>
#include <string_view>

namespace qv {

// Pictures larger than maxSide in either direction are refused before any
// pixel is read, which bounds the memory the check needs (one row).
bool pngDecodes(std::string_view png, uint32_t maxSide);

}  // namespace qv
