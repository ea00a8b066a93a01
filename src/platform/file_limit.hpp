#pragma once
// How many descriptors the process may hold open.

namespace qv::platform {

// Lifts this process's soft limit on open descriptors to the hard limit, so
// a crowd of connections does not starve the service's own files. Quietly
// does nothing where there is no such limit or it cannot be changed.
void raiseOpenFileLimit();

}  // namespace qv::platform
