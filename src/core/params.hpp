#pragma once
// The parameters of one RPC call: a JSON object whose members are looked up
// by field name ignoring letter case, so the page may send "instance" for the
// field Instance. Anything else is refused as it comes in, so no method ever
// runs on parameters it did not get.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qv {

class Params {
 public:
  // "请求格式错误" unless the body is one JSON object.
  static Result<Params> parse(std::string_view body);
  ~Params();
  Params(Params&&) noexcept;
  Params& operator=(Params&&) noexcept;

  // An absent or null member reads as the zero value; a member of another
  // type is an error that names the field.
  Result<std::string> text(std::string_view field) const;
  Result<bool> flag(std::string_view field) const;
  Result<long long> integer(std::string_view field) const;
  Result<std::vector<std::string>> texts(std::string_view field) const;
  // An object of texts, as name-value pairs in the order given.
  Result<std::vector<std::pair<std::string, std::string>>> textMap(std::string_view field) const;

  // Whether a member was sent, and whether as null: for changes in which
  // null removes a value and an absent member leaves it alone.
  enum class Presence { Absent, Null, Given };
  Presence presence(std::string_view field) const;

 private:
  Params();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
