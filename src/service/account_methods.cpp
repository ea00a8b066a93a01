#include "core/json_text.hpp"
#include "service/method_tables.hpp"

namespace qv {

RouteTable accountMethods(App&) { return {}; }

}  // namespace qv
