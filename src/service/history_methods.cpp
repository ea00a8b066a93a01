// The home page's play history.
#include <ctime>
#include <nlohmann/json.hpp>

#include "service/method_tables.hpp"
#include "service/play_history.hpp"
#include "service/typed_method.hpp"

namespace qv {

RouteTable historyMethods(App& app) {
  return {
      {"playHistory", bare(app,
                           [&app](const Context&) -> Result<json> {
                             // The clock is read on each call, not when the table is built, so the
                             // summary is always given the current time.
                             return app.playHistory().summary(std::time(nullptr));
                           })},
  };
}

}  // namespace qv
