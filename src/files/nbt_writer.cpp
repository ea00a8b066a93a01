#include <bit>

#include "files/nbt.hpp"

namespace qv::nbt {

namespace {

constexpr size_t kMaxString = 65535;

class Writer {
 public:
  std::string out;

  void u8(uint8_t v) { out.push_back(static_cast<char>(v)); }
  void i16(int16_t v) { be(static_cast<uint16_t>(v)); }
  void i32(int32_t v) { be(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { be(static_cast<uint64_t>(v)); }

  void str(std::string_view text) {
    std::string m = toModifiedUtf8(text);
    size_t len = m.size();
    if (len > kMaxString) {
      len = kMaxString;
      // Never cut inside a character: back up over continuation bytes.
      while (len > 0 && (static_cast<unsigned char>(m[len]) & 0xC0) == 0x80) --len;
    }
    be(static_cast<uint16_t>(len));
    out.append(m, 0, len);
  }

  void payload(const Value& v) {
    std::visit([this](const auto& x) { write(x); }, v.data);
  }

 private:
  template <typename U>
  void be(U v) {
    for (int shift = static_cast<int>(sizeof(U) * 8) - 8; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }

  void write(std::monostate) {}
  void write(int8_t v) { u8(static_cast<uint8_t>(v)); }
  void write(int16_t v) { i16(v); }
  void write(int32_t v) { i32(v); }
  void write(int64_t v) { i64(v); }
  void write(float v) { be(std::bit_cast<uint32_t>(v)); }
  void write(double v) { be(std::bit_cast<uint64_t>(v)); }
  void write(const std::string& v) { str(v); }

  void write(const List& list) {
    uint8_t elem = list.empty() ? 0 : list.front().tag();
    // A list is one tag for all its elements. Elements of another kind (or
    // without a tag, such as skipped arrays) cannot be written under that tag
    // and are left out rather than corrupting the file.
    size_t count = 0;
    if (elem != 0) {
      for (const Value& v : list) count += v.tag() == elem;
    }
    u8(elem);
    i32(static_cast<int32_t>(count));
    if (elem == 0) return;
    for (const Value& v : list) {
      if (v.tag() == elem) payload(v);
    }
  }

  void write(const Compound& c) {
    for (const auto& [name, v] : c) {
      uint8_t tag = v.tag();
      if (tag == 0) continue;
      u8(tag);
      str(name);
      payload(v);
    }
    u8(0);
  }

  void write(const IntArray& a) {
    i32(static_cast<int32_t>(a.size()));
    for (int32_t x : a) i32(x);
  }

  void write(const LongArray& a) {
    i32(static_cast<int32_t>(a.size()));
    for (int64_t x : a) i64(x);
  }
};

}  // namespace

std::string encode(const Compound& root) {
  Writer w;
  w.u8(10);
  w.str("");
  w.payload(Value(root));
  return std::move(w.out);
}

}  // namespace qv::nbt
