#include "platform/file_limit.hpp"

namespace qv::platform {

// Sockets are handles on Windows, without a per-process descriptor table limit.
void raiseOpenFileLimit() {}

}  // namespace qv::platform
