#include "core/json_text.hpp"
#include "service/method_tables.hpp"

namespace qv {

RouteTable launchMethods(App&) { return {}; }

}  // namespace qv
