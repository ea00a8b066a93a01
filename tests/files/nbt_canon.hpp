/*
 * Turns an NBT value tree into JSON by visiting each value's variant and recursing through lists
 * and compounds. Every value except an empty one becomes an array of a type mark and a payload, so
 * a byte 1 and an int 1 compare as different.
 */
#pragma once
// Our NBT tree in the canonical form tests/node/nbt_dump.js prints for
// prismarine-nbt's tree, so the two can be compared as JSON.

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "files/nbt.hpp"

namespace qv::testing {

inline std::string hexBits(uint64_t bits, int bytes) {
  // Sixteen digits for eight bytes plus the terminator. Leading zeros are kept, so equal bits give
  // equal text.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", bytes * 2, static_cast<unsigned long long>(bits));
  return buf;
}

inline nlohmann::json canon(const nbt::Value& v) {
  using nlohmann::json;
  struct Visit {
    json operator()(std::monostate) const { return nullptr; }
    json operator()(int8_t x) const { return json::array({"b", x}); }
    json operator()(int16_t x) const { return json::array({"s", x}); }
    json operator()(int32_t x) const { return json::array({"i", x}); }
    // Kept as text because a JavaScript number is exact only up to 2^53.
    json operator()(int64_t x) const { return json::array({"l", std::to_string(x)}); }
    json operator()(float x) const {
      uint32_t b;
      std::memcpy(&b, &x, 4);
      // Compares bits, not decimal text: 1.0f becomes "3f800000", and -0.0 stays distinct from
      // 0.0.
      return json::array({"f", hexBits(b, 4)});
    }
    json operator()(double x) const {
      uint64_t b;
      std::memcpy(&b, &x, 8);
      return json::array({"d", hexBits(b, 8)});
    }
    json operator()(const std::string& s) const { return json::array({"str", s}); }
    json operator()(const nbt::List& l) const {
      json items = json::array();
      for (const auto& e : l) items.push_back(canon(e));
      return json::array({"list", items});
    }
    json operator()(const nbt::Compound& c) const {
      json obj = json::object();
      // The JSON object sorts its keys, so entry order does not affect the comparison.
      for (const auto& [k, e] : c) obj[k] = canon(e);
      return json::array({"c", obj});
    }
    json operator()(const nbt::IntArray& a) const { return json::array({"ia", a}); }
    json operator()(const nbt::LongArray& a) const {
      json items = json::array();
      for (int64_t x : a) items.push_back(std::to_string(x));
      return json::array({"la", items});
    }
  };
  return std::visit(Visit{}, v.data);
}

}  // namespace qv::testing
