#include <cstring>

#include "files/nbt.hpp"

namespace qv::nbt {

namespace {

// Most names and texts are plain ASCII; checking eight bytes at a time keeps
// that common case cheap.
bool plainAscii(std::string_view s) {
  if (s.size() < 8) {
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80 || c == 0) return false;
    }
    return true;
  }
  // A byte with its high bit set, or a zero byte (the classic has-zero-byte
  // test); the last word may overlap the one before it.
  auto clean = [&s](size_t at) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kLow = 0x0101010101010101ull;
    uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    return ((w | ((w - kLow) & ~w)) & kHigh) == 0;
  };
  for (size_t i = 0; i + 8 < s.size(); i += 8) {
    if (!clean(i)) return false;
  }
  return clean(s.size() - 8);
}

unsigned char at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

}  // namespace

std::string fromModifiedUtf8(std::string_view in) {
  if (plainAscii(in)) return std::string(in);
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    unsigned char b = at(in, i);
    // The game writes NUL as C0 80.
    if (b == 0xC0 && at(in, i + 1) == 0x80) {
      out.push_back('\0');
      i += 2;
      continue;
    }
    // A high surrogate (ED A0..AF xx) followed by a low one (ED B0..BF xx)
    // is one character beyond the basic plane, written as four UTF-8 bytes.
    if (b == 0xED && i + 6 <= in.size() && (at(in, i + 1) & 0xF0) == 0xA0 &&
        (at(in, i + 2) & 0xC0) == 0x80 && at(in, i + 3) == 0xED && (at(in, i + 4) & 0xF0) == 0xB0 &&
        (at(in, i + 5) & 0xC0) == 0x80) {
      uint32_t hi = 0xD000u | ((at(in, i + 1) & 0x3Fu) << 6) | (at(in, i + 2) & 0x3Fu);
      uint32_t lo = 0xD000u | ((at(in, i + 4) & 0x3Fu) << 6) | (at(in, i + 5) & 0x3Fu);
      uint32_t cp = 0x10000u + ((hi - 0xD800u) << 10) + (lo - 0xDC00u);
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      i += 6;
      continue;
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return out;
}

std::string toModifiedUtf8(std::string_view in) {
  if (plainAscii(in)) return std::string(in);
  std::string out;
  out.reserve(in.size() + 8);
  for (size_t i = 0; i < in.size();) {
    unsigned char b = at(in, i);
    if (b == 0) {
      out += "\xC0\x80";
      ++i;
      continue;
    }
    if (b >= 0xF0 && b <= 0xF4 && i + 4 <= in.size() && (at(in, i + 1) & 0xC0) == 0x80 &&
        (at(in, i + 2) & 0xC0) == 0x80 && (at(in, i + 3) & 0xC0) == 0x80) {
      uint32_t cp = ((b & 0x07u) << 18) | ((at(in, i + 1) & 0x3Fu) << 12) |
                    ((at(in, i + 2) & 0x3Fu) << 6) | (at(in, i + 3) & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        uint32_t v = cp - 0x10000;
        for (uint32_t unit : {0xD800u + (v >> 10), 0xDC00u + (v & 0x3FF)}) {
          out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
          out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
        i += 4;
        continue;
      }
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return out;
}

}  // namespace qv::nbt
