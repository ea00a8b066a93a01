#include "core/json_text.hpp"
#include "service/method_tables.hpp"

namespace qv {

RouteTable stateMethods(App&) { return {}; }

}  // namespace qv
