#pragma once
// The outside effects of the built-in methods, replaceable as one record:
// tests hand the service seams that open nothing and wait for nothing.

#include "service/account_methods.hpp"
#include "service/world_methods.hpp"

namespace qv {

struct MethodSeams {
  WorldSeams world;
  AccountSeams accounts;
};

}  // namespace qv
