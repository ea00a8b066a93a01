#pragma once
// Hand-built NBT bytes, so tests state the wire form literally.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::testing {

struct NbtBytes {
  std::string out;

  NbtBytes& u8(uint8_t v) {
    out.push_back(static_cast<char>(v));
    return *this;
  }
  NbtBytes& i16(int16_t v) { return be(static_cast<uint16_t>(v), 2); }
  NbtBytes& i32(int32_t v) { return be(static_cast<uint32_t>(v), 4); }
  NbtBytes& i64(int64_t v) { return be(static_cast<uint64_t>(v), 8); }
  NbtBytes& str(std::string_view s) {
    be(s.size(), 2);
    out.append(s);
    return *this;
  }
  // A named tag header: id, then the name.
  NbtBytes& tag(uint8_t id, std::string_view name) { return u8(id).str(name); }
  NbtBytes& raw(std::string_view s) {
    out.append(s);
    return *this;
  }

 private:
  NbtBytes& be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
};

}  // namespace qv::testing
