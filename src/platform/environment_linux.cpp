/*
 * Reads through getenv and copies the result, turning a null into an empty string.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace qv::platform {

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace qv::platform
