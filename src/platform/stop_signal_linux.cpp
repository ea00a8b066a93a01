#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>

#include "platform/stop_signal.hpp"

namespace qv::platform {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// A thread a library started while loading, before main could block the stop
// signals, may still be handed one; there it ends the launcher the same way
// instead of killing it by the signal's default action.
void exitOnStopSignal(int) { std::_Exit(0); }

}  // namespace

void holdStopSignals() {
  struct sigaction stop {};
  stop.sa_handler = exitOnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // Block the stop signals before our own threads start, so sigwait sees them.
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void waitForStopSignal() {
  sigset_t set = stopSet();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace qv::platform
