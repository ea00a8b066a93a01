#pragma once
// The commands of the page's title bar (the script function qvWindow), read
// into a toolkit-neutral form. The host maps moves and resizes to its
// toolkit's own move and resize drags.

#include <optional>
#include <string_view>

namespace qv::window {

enum class WindowEdge { TopLeft, Top, TopRight, Left, Right, BottomLeft, Bottom, BottomRight };

enum class WindowAction {
  ToggleMaximise,  // "max"
  Minimise,        // "min"
  Close,           // "close"
  State,           // "state": only asks whether the window is maximised
  Move,            // "drag": the title bar was pressed
  Resize,          // one of the eight edges and corners was pressed
  Ignore,          // anything else; still answered with the state
};

struct WindowCommand {
  WindowAction action = WindowAction::Ignore;
  std::optional<WindowEdge> edge;  // only for Resize
};

// "max", "min", "close", "state", "drag", "l", "r", "t", "tl", "tr", "b",
// "bl", "br"; every other text is Ignore.
WindowCommand parseWindowCommand(std::string_view text);

// Whether a move or resize drag may start. A maximised window is not resized
// from its edges, but it can still be dragged out of the maximised state.
bool dragAllowed(const WindowCommand& cmd, bool maximised);

// Where a maximised window that the title bar drags out of the maximised
// state goes when restored to `normalWidth`: the pointer keeps the same
// share of the width and the same height within the bar, so the drag goes
// on holding the same spot. Screen pixels; (maxX, maxY) and maxWidth are the
// maximised window's.
struct ScreenPoint {
  int x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};
ScreenPoint restoredOrigin(ScreenPoint pointer, ScreenPoint maxOrigin, int maxWidth,
                           int normalWidth);

}  // namespace qv::window
