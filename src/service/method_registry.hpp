#pragma once
// Every RPC method by name, built once when the service starts. Each
// subsystem's methods are a table of their own, declared beside their
// wrappers; a name that two tables declare stops the service from starting,
// so no method silently replaces another.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "service/app.hpp"

namespace qv {

class MethodRegistry {
 public:
  // Refuses a name that is already taken; the table's earlier entries stay.
  Status add(std::string name, Handler handler);
  Status add(RouteTable table);
  const Handler* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, Handler>> methods_;  // sorted by name
};

}  // namespace qv
