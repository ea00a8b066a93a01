// The built-in route tables, merged from the method groups.
#include "core/json_text.hpp"
#include "service/app.hpp"
#include "service/instance_shortcut.hpp"
#include "service/method_tables.hpp"
#include "service/world_methods.hpp"

namespace qv {

namespace {
// Takes the second table by value so its entries can be moved out. Order is kept, and a name that
// occurs twice is not detected.
void append(RouteTable& into, RouteTable more) {
  for (auto& entry : more) into.push_back(std::move(entry));
}
}  // namespace

// The groups end up in the order of these calls; a new group needs its own append in one of the
// three tables.
RouteTable methodsTable(App& app) {
  RouteTable t;
  append(t, stateMethods(app));
  append(t, launchMethods(app));
  append(t, accountMethods(app));
  append(t, instanceMethods(app));
  append(t, contentMethods(app));
  append(t, repairMethods(app));
  return t;
}

RouteTable extraMethodsTable(App& app) {
  RouteTable t;
  append(t, pictureMethods(app));
  append(t, optimizeMethods(app));
  append(t, worldMethods(app));
  append(t, skinMethods(app));
  return t;
}

RouteTable featureMethodsTable(App& app) {
  RouteTable t = serverMethods(app);
  append(t, shortcutMethods(app));
  return t;
}

}  // namespace qv
