/*
 * Keeps the handlers in a vector sorted by name: each insertion goes in at its lower bound, and
 * lookup needs that order for its binary search. Since find returns a pointer into the vector,
 * which a later add can invalidate, tables have to be added before handlers are looked up and
 * kept.
 */
#include "service/method_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qv {

namespace {
auto byName(std::vector<std::pair<std::string, Handler>>& methods, std::string_view name) {
  return std::lower_bound(methods.begin(), methods.end(), name,
                          [](const auto& m, std::string_view n) { return m.first < n; });
}
}  // namespace

Status MethodRegistry::add(std::string name, Handler handler) {
  auto at = byName(methods_, name);
  // The lower bound is the first name not less than the new one, so an existing equal name can
  // only sit here.
  if (at != methods_.end() && at->first == name) return fail(fmt::format("方法 {} 重复注册", name));
  methods_.emplace(at, std::move(name), std::move(handler));
  return {};
}

Status MethodRegistry::add(RouteTable table) {
  for (auto& [name, handler] : table) QV_TRY_STATUS(add(std::move(name), std::move(handler)));
  return {};
}

const Handler* MethodRegistry::find(std::string_view name) const {
  auto at = std::lower_bound(methods_.begin(), methods_.end(), name,
                             [](const auto& m, std::string_view n) { return m.first < n; });
  if (at == methods_.end() || at->first != name) return nullptr;
  return &at->second;
}

std::vector<std::string> MethodRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& m : methods_) out.push_back(m.first);
  return out;
}

}  // namespace qv
