#pragma once
// The rules of the side panes that need no window: the pane table, which
// addresses "nav" may open, the pane commands, the rectangle the page asks
// for, the call back into the main page, and the ".clear" marker that erases
// a pane's browser profile at its next creation.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::window {

struct PaneSpec {
  std::string name;                // used by the bridges; also the view's title
  std::string home;                // opened when the pane is created
  std::vector<std::string> hosts;  // hosts "nav" may open, with their subdomains
};

// The launcher's panes: just "wiki", the Chinese Minecraft wiki.
const std::vector<PaneSpec>& paneTable();
const PaneSpec* findPane(std::string_view name);

// Whether "nav" may open `url`: https only, and the host (lower case, without
// port) equal to an entry or ending in "." + entry. Only a plain host name is
// accepted: an address with user information, a backslash, spaces or other
// characters that browsers read differently from a simple parser is refused,
// so the check cannot see a different host than the engine will load.
bool paneAddressAllowed(std::string_view url, std::span<const std::string> hosts);

enum class PaneOp { Show, Hide, Nav, Back, Forward, Reload, Clear, Ignore };
PaneOp parsePaneOp(std::string_view op);

// A rectangle in device pixels relative to the main window's content.
struct PaneRect {
  int x = 0, y = 0, w = 0, h = 0;
};
// The page passes numbers; fractions are cut towards zero, sizes never negative.
PaneRect cutRect(double x, double y, double w, double h);

// The script run in the main page when a pane reports its page:
// window.onPaneLoc && onPaneLoc("name","url","title"), each argument
// JSON-encoded so quotes and any characters arrive intact.
std::string paneLocScript(std::string_view name, std::string_view url, std::string_view title);

// The script run at every document creation in a pane, so each page reports
// its address and title once its document is parsed.
std::string_view paneReportScript();

// Writes the empty marker ".clear" into the pane's profile folder (making the
// folder); errors are ignored, as the page offers no way to show them.
void markProfileForClearing(const std::string& profileDir);
// Deletes the whole profile folder when the marker is in it; errors ignored.
// Answers whether the folder was deleted.
bool clearProfileIfMarked(const std::string& profileDir);

// "http://127.0.0.1:8080/#token" -> "http://127.0.0.1:8080" (scheme, host and
// port), or "" when the text has no scheme and host. The main view's bridges
// answer only pages of this origin.
std::string originOf(std::string_view url);

}  // namespace qv::window
