// The built-in route tables. Each subsystem's methods join the table named
// for them as they are built.
#include "service/app.hpp"

#include "core/json_text.hpp"

namespace qv {

RouteTable methodsTable(App&) { return {}; }
RouteTable extraMethodsTable(App&) { return {}; }
RouteTable featureMethodsTable(App&) { return {}; }

}  // namespace qv
