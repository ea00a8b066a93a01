#pragma once
// The pieces of the game's network protocol the status ping needs: VarInts
// and length-framed packets.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

// 7 bits a byte, least significant group first; negative values take five bytes.
void writeVarInt(std::string& out, int32_t value);
// Reads at most 5 bytes through `next` (which yields one byte or an error);
// "varint too long" beyond that.
Result<int32_t> readVarInt(const std::function<Result<uint8_t>()>& next);
// VarInt length of the rest, VarInt id, payload.
std::string packet(int32_t id, std::string_view payload);

}  // namespace qv
