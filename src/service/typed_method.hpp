#pragma once
// The wrapper every method goes through: the call's body is decoded into the
// method's parameter record (every field checked, instances resolved against
// the settings of the moment) before the method itself runs, so a method
// never sees the page's raw text or runs on defaults.

#include <utility>

#include "core/param_record.hpp"
#include "gamedata/instance_ref.hpp"
#include "service/app.hpp"

namespace qv {

// fn(const Context&, const Record&) -> Result<json>.
template <typename Record, typename Fn>
Handler typed(App& app, Fn fn) {
  return [&app, fn = std::move(fn)](const Context& ctx, std::string_view body) -> Result<json> {
    Record p = QV_TRY(decodeParams<Record>(body, app.store().Get()));
    return fn(ctx, p);
  };
}

// Methods that take no parameters, still only with an object for a body.
template <typename Fn>
Handler bare(App& app, Fn fn) {
  return typed<NoParams>(
      app, [fn = std::move(fn)](const Context& ctx, const NoParams&) { return fn(ctx); });
}

}  // namespace qv

namespace qv {

// The record of the many methods that take only an instance.
struct InstanceParams {
  InstanceRef Instance;
  static auto fields() { return std::tuple{field("Instance", &InstanceParams::Instance)}; }
};

}  // namespace qv
