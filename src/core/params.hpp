#pragma once
// The parameter record of one RPC call. Fields are looked up by name ignoring
// letter case, so the page may send "instance" for the field Instance. A body
// that is not a JSON object leaves every field at its zero value.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Params {
 public:
  static Params parse(std::string_view body);
  Params();
  ~Params();
  Params(Params&&) noexcept;
  Params& operator=(Params&&) noexcept;

  // True when the body was a JSON object.
  bool valid() const;
  std::string str(std::string_view field) const;
  bool boolean(std::string_view field) const;
  long long integer(std::string_view field) const;
  std::vector<std::string> strings(std::string_view field) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
