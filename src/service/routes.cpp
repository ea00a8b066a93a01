// The built-in route tables, merged from the method groups.
#include "core/json_text.hpp"
#include "service/app.hpp"
#include "service/method_tables.hpp"

namespace qv {

namespace {
void append(RouteTable& into, RouteTable more) {
  for (auto& entry : more) into.push_back(std::move(entry));
}
}  // namespace

RouteTable methodsTable(App& app) {
  RouteTable t;
  append(t, stateMethods(app));
  append(t, launchMethods(app));
  append(t, accountMethods(app));
  append(t, instanceMethods(app));
  append(t, contentMethods(app));
  return t;
}

RouteTable extraMethodsTable(App&) { return {}; }
RouteTable featureMethodsTable(App&) { return {}; }

}  // namespace qv
