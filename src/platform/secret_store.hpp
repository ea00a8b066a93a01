#pragma once
// Protection of stored credentials with a key bound to the current user of
// this machine, so a copied data folder carries no usable tokens.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv::platform {

// The marked, protected text of a secret. Empty stays empty.
Result<std::string> protectSecret(std::string_view plain);
// The plain secret: a marked value is unprotected (empty when that fails, so
// the player simply signs in again); an unmarked value is taken as it is.
std::string unprotectSecret(std::string_view stored);
bool isProtected(std::string_view stored);

}  // namespace qv::platform
