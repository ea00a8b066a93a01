#pragma once
// Which uploaded pictures the launcher accepts as covers, told from their
// headers rather than from a file name the user chose.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

// "image/png", "image/jpeg", "image/gif" (at least 16 × 16 pixels) or
// "image/webp" (any size); otherwise the message the player reads.
Result<std::string> ImageType(std::string_view bytes);

}  // namespace qv
