#pragma once
// The launcher's stop request from outside (Ctrl+C, a termination request):
// it ends the launcher at once, as closing the window does.

namespace qv::platform {

// Call first in main, before any thread starts: from then on a stop request
// is held for waitForStopSignal (and ends the process outright if it reaches
// a thread that started earlier).
void holdStopSignals();

// Blocks until a stop request arrives.
void waitForStopSignal();

}  // namespace qv::platform
