#pragma once
// The process environment as UTF-8 text.

#include <string>

namespace qv::platform {

// The variable's value, or empty when it is unset.
std::string getEnv(const std::string& name);

}  // namespace qv::platform
