#pragma once
// The side panes over the main window: the pane table, the bridge qvPane in
// the main page, lazy creation of each pane's view, and the report of every
// pane page's address and title back to the main page's onPaneLoc.

#include <string>
#include <string_view>
#include <vector>

#include "window/host.hpp"
#include "window/pane_rules.hpp"

namespace qv::window {

class Panes {
 public:
  // `dataDir` is the launcher's data folder; each pane keeps its profile in
  // a folder named after it inside.
  Panes(Host& host, const std::string& dataDir);

  // Binds qvPane(name, op, x, y, w, h, arg) in the main view.
  void bind();

  // One command on one pane; unknown names and commands do nothing.
  void op(std::string_view name, PaneOp op, const std::string& arg, PaneRect rect);

 private:
  struct Pane {
    PaneSpec spec;
    std::string data;  // profile folder
    View* view = nullptr;
    bool shown = false;
  };
  // Makes the pane's view when it has none, on `firstUrl` (its home when empty).
  bool ensure(Pane& pane, const std::string& firstUrl = "");
  void navigate(Pane& pane, const std::string& url);

  Host& host_;
  std::vector<Pane> panes_;
};

}  // namespace qv::window
