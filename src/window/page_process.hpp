#pragma once
// What the window does when the web engine's page process ends under it.

#include <string>

namespace qv::window {

enum class PageProcessEnded {
  NoWebEngine,  // it ended before the first page: the engine cannot run; say so and stop
  Reload,       // it crashed later (or was killed for memory): bring the page back
  LeaveBlank,   // it keeps crashing: stop trying, so the launcher does not spin
};

// How often a crashed page is brought back within one run.
inline constexpr int kMaxPageReloads = 3;

// `pageShown` tells whether a page was ever committed in the view;
// `reloadsSoFar` counts the reloads already made after earlier crashes.
PageProcessEnded afterPageProcessEnded(bool pageShown, int reloadsSoFar);

// The message shown (in a dialog, then the launcher exits with status 1)
// when no web view can be created: which package to install.
std::string noWebEngineMessage();

}  // namespace qv::window
