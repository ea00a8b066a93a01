#pragma once
// Headless, a launch asked for on the command line shows its game's log on
// standard output, and what the launcher says about it on standard error.

namespace qv {
class App;
}

namespace qv::entry {

// Starts following the service's events; call it once.
void printGameLogs(App& app);

}  // namespace qv::entry
