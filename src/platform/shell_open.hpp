#pragma once
// Opening a folder, file or web page with the user's default handler.

#include <string>

#include "core/error.hpp"

namespace qv::platform {

// Hands the target to the desktop's opener and returns without waiting for
// it. Only https addresses and existing local paths are passed on; anything
// else is refused, so a crafted text can never select some other handler.
// An error means the opener could not be started; whether the target could
// be shown is not known here.
Status OpenPath(const std::string& target);

// The form the target is handed over in: an https address unchanged, an
// existing path made absolute; empty when the target is refused.
std::string openableTarget(const std::string& target);

}  // namespace qv::platform
