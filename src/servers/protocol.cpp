/*
 * Encodes and decodes the protocol's variable-length integers and frames packets with them; a
 * packet's body is built first because the length in front counts the id too.
 */
#include "servers/protocol.hpp"

namespace qv {

void writeVarInt(std::string& out, int32_t value) {
  // Unsigned, so the shift brings in zeros and negative values end too; 300 becomes 0xAC 0x02.
  uint32_t v = static_cast<uint32_t>(value);
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
}

Result<int32_t> readVarInt(const std::function<Result<uint8_t>()>& next) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    uint8_t b = QV_TRY(next());
    v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return static_cast<int32_t>(v);
  }
  return fail("varint too long");
}

std::string packet(int32_t id, std::string_view payload) {
  std::string body;
  writeVarInt(body, id);
  body += payload;
  std::string out;
  writeVarInt(out, static_cast<int32_t>(body.size()));
  out += body;
  return out;
}

}  // namespace qv
