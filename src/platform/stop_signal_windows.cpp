#include <windows.h>

#include "platform/stop_signal.hpp"

namespace qv::platform {

namespace {

HANDLE stopEvent = nullptr;

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(stopEvent);
  // Closing the console gives the handler only a few seconds; waiting here
  // keeps the process until waitForStopSignal's caller has ended it.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void holdStopSignals() {
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStopSignal() {
  if (stopEvent)
    WaitForSingleObject(stopEvent, INFINITE);
  else
    Sleep(INFINITE);
}

}  // namespace qv::platform
