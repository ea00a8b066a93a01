/*
 * Turns an RPC body into a JSON object and reads typed fields from it with the json_text helpers.
 * parse creates the instance only after checking that the document is an object, which the getters
 * and presence rely on. A getter that meets the wrong type returns an error naming the field.
 */
#include "core/params.hpp"

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace qv {

struct Params::Impl {
  json doc;
};

Params::Params() : impl_(std::make_unique<Impl>()) {}
// The destructor and moves are defaulted here because unique_ptr needs the complete Impl to delete
// it. A moved-from Params holds no Impl, so its getters must not be called.
Params::~Params() = default;
Params::Params(Params&&) noexcept = default;
Params& Params::operator=(Params&&) noexcept = default;

Result<Params> Params::parse(std::string_view body) {
  json doc = parseJSON(body);
  // Text that is not JSON parses to a discarded value, which is no object either, so it gets the
  // same refusal as an array or a number.
  if (!doc.is_object()) return fail("请求格式错误");
  Params p;
  p.impl_->doc = std::move(doc);
  return p;
}

namespace {
Error wrongType(std::string_view field, std::string_view expected) {
  return Error::msg(fmt::format("参数 {} 应为{}", field, expected));
}
}  // namespace

Result<std::string> Params::text(std::string_view field) const {
  std::string out;
  if (!readString(impl_->doc, field, out)) return fail(wrongType(field, "文本"));
  return out;
}

Result<bool> Params::flag(std::string_view field) const {
  bool out = false;
  if (!readBool(impl_->doc, field, out)) return fail(wrongType(field, " true 或 false"));
  return out;
}

Result<long long> Params::integer(std::string_view field) const {
  long long out = 0;
  if (!readInt(impl_->doc, field, out)) return fail(wrongType(field, "整数"));
  return out;
}

Result<std::vector<std::string>> Params::texts(std::string_view field) const {
  std::vector<std::string> out;
  if (!readStrings(impl_->doc, field, out)) return fail(wrongType(field, "文本列表"));
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> Params::textMap(
    std::string_view field) const {
  std::vector<std::pair<std::string, std::string>> out;
  const json* v = findMember(impl_->doc, field);
  // Absent or null gives an empty map, not an error.
  if (!v) return out;
  if (!v->is_object()) return fail(wrongType(field, "由文本组成的对象"));
  for (auto it = v->begin(); it != v->end(); ++it) {
    // One member that is not text, null included, refuses the whole map.
    if (!it.value().is_string()) return fail(wrongType(field, "由文本组成的对象"));
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return out;
}

Params::Presence Params::presence(std::string_view field) const {
  // Given says nothing about the type; the getter that reads the value checks that.
  if (findMember(impl_->doc, field)) return Presence::Given;
  // findMember counts null as absent; look again for a null of any letter case.
  for (auto it = impl_->doc.begin(); it != impl_->doc.end(); ++it) {
    if (text::equalsIgnoreCase(it.key(), field) && it.value().is_null()) return Presence::Null;
  }
  return Presence::Absent;
}

}  // namespace qv
