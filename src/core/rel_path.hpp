#pragma once
// A path below a folder as the page hands it in: plain names joined by "/",
// each of which passes isSingleName, so the path can only go down from the
// folder it is joined to, and reads the same on every system.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/params.hpp"
#include "core/single_name.hpp"

namespace qv {

class RelPath {
 public:
  RelPath() = default;
  static Result<RelPath> check(std::string_view path);
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

template <typename Scope>
Status decodeField(const Params& in, std::string_view name, const Scope&,
                   std::vector<RelPath>& out) {
  out.clear();
  for (const auto& given : QV_TRY(in.texts(name))) out.push_back(QV_TRY(RelPath::check(given)));
  return {};
}

}  // namespace qv
