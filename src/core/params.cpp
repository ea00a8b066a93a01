/*
 * Holds one parsed JSON object and reads its fields with the overlay readers, starting from a zero
 * value and ignoring their success flag, so a missing scalar and one of the wrong type look the
 * same.
 */
#include "core/params.hpp"

#include "core/json_text.hpp"

namespace qv {

struct Params::Impl {
  json doc;
};

Params::Params() : impl_(std::make_unique<Impl>()) {}
Params::~Params() = default;
Params::Params(Params&&) noexcept = default;
Params& Params::operator=(Params&&) noexcept = default;

Params Params::parse(std::string_view body) {
  Params p;
  json doc = parseJSON(body);
  // Anything else leaves doc null, in which findMember() finds no member.
  if (doc.is_object()) p.impl_->doc = std::move(doc);
  return p;
}

bool Params::valid() const { return impl_->doc.is_object(); }

std::string Params::str(std::string_view field) const {
  std::string out;
  readString(impl_->doc, field, out);
  return out;
}

bool Params::boolean(std::string_view field) const {
  bool out = false;
  readBool(impl_->doc, field, out);
  return out;
}

long long Params::integer(std::string_view field) const {
  long long out = 0;
  readInt(impl_->doc, field, out);
  return out;
}

// A non-string element comes back as an empty string in its place.
std::vector<std::string> Params::strings(std::string_view field) const {
  std::vector<std::string> out;
  readStrings(impl_->doc, field, out);
  return out;
}

}  // namespace qv
