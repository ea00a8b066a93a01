/*
 * Looks up named entries of a compound and narrows them to one type. What find returns points into
 * the compound itself, so it is valid only while that entry exists.
 */
#include "files/nbt.hpp"

namespace qv::nbt {

std::optional<int64_t> Value::integer() const {
  switch (data.index()) {
    case 1:
      return std::get<int8_t>(data);
    case 2:
      return std::get<int16_t>(data);
    case 3:
      return std::get<int32_t>(data);
    case 4:
      return std::get<int64_t>(data);
    default:
      return std::nullopt;
  }
}

uint8_t Value::tag() const {
  // Variant order: absent, byte, short, int, long, float, double, text, list,
  // compound, int array, long array.
  static constexpr uint8_t kTags[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
  // The tags skip 7, so index 6 (double) gives 6 but index 7 (text) gives 8. An absent value gives
  // 0, which the writer takes as nothing to write.
  return kTags[data.index()];
}

const Value* find(const Compound& c, std::string_view name) {
  auto it = c.find(name);
  return it == c.end() ? nullptr : &it->second;
}

const Compound* findCompound(const Compound& c, std::string_view name) {
  const Value* v = find(c, name);
  return v ? v->as<Compound>() : nullptr;
}

const std::string* findString(const Compound& c, std::string_view name) {
  const Value* v = find(c, name);
  return v ? v->as<std::string>() : nullptr;
}

int64_t findInt(const Compound& c, std::string_view name) {
  const Value* v = find(c, name);
  if (!v) return 0;
  // A value that is not an integer gives 0, as a missing name does.
  return v->integer().value_or(0);
}

}  // namespace qv::nbt
