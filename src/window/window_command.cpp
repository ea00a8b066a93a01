/*
 * Matches the title bar's words exactly, case included, to an action and, for the eight edge
 * names, an edge. Two further functions without state decide whether a drag may start and where
 * the restored window goes.
 */
#include "window/window_command.hpp"

#include <array>
#include <utility>

namespace qv::window {

WindowCommand parseWindowCommand(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, WindowEdge>, 8> kEdges{{
      {"tl", WindowEdge::TopLeft},
      {"t", WindowEdge::Top},
      {"tr", WindowEdge::TopRight},
      {"l", WindowEdge::Left},
      {"r", WindowEdge::Right},
      {"bl", WindowEdge::BottomLeft},
      {"b", WindowEdge::Bottom},
      {"br", WindowEdge::BottomRight},
  }};
  if (text == "max") return {WindowAction::ToggleMaximise, {}};
  if (text == "min") return {WindowAction::Minimise, {}};
  if (text == "close") return {WindowAction::Close, {}};
  if (text == "state") return {WindowAction::State, {}};
  if (text == "drag") return {WindowAction::Move, {}};
  for (const auto& [name, edge] : kEdges) {
    if (text == name) return {WindowAction::Resize, edge};
  }
  return {WindowAction::Ignore, {}};
}

bool dragAllowed(const WindowCommand& cmd, bool maximised) {
  if (cmd.action == WindowAction::Move) return true;
  return cmd.action == WindowAction::Resize && !maximised;
}

ScreenPoint restoredOrigin(ScreenPoint pointer, ScreenPoint maxOrigin, int maxWidth,
                           int normalWidth) {
  long along = pointer.x - maxOrigin.x;
  // Multiplying before dividing keeps the fraction: with the pointer at 960 on a 1920 wide window
  // at 0, a normal width of 1000 gives 960 - 500 = 460. A width of 0 skips the division.
  long x = maxWidth > 0 ? pointer.x - along * normalWidth / maxWidth : pointer.x;
  return {static_cast<int>(x), maxOrigin.y};
}

}  // namespace qv::window
