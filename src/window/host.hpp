#pragma once
// The desktop window as the launcher needs it, whatever the toolkit: one
// frameless top-level window whose content is the main web view, with side
// panes (further web views) laid over it. host_linux.cpp implements it with
// GTK 3 and WebKitGTK; a Windows form implements the same with WebView2.
//
// Every call runs on the window thread (the one that called openDisplay and
// create), except post(), which queues work onto it from any thread.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/error.hpp"
#include "window/pane_rules.hpp"
#include "window/window_command.hpp"

namespace qv::window {

// Answers a script call with JSON text; called once, possibly later. A reply
// dropped without an answer resolves the page's promise with null.
using Reply = std::function<void(const std::string& jsonText)>;
// A script function bound in a view. The page sees a global function that
// returns a promise; the callback gets the call's arguments as a JSON array.
using BridgeFn = std::function<void(const nlohmann::json& args, Reply reply)>;

class View {
 public:
  virtual ~View() = default;
  virtual void navigate(const std::string& url) = 0;
  virtual void eval(const std::string& script) = 0;
  // Both only before the first navigation; they hold for every later page.
  virtual void bind(const std::string& name, BridgeFn fn) = 0;
  virtual void addStartScript(const std::string& script) = 0;
  // The address of the page shown now ("" before the first).
  virtual std::string uri() const = 0;
};

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;  // first size, centred on the screen
  int minWidth = 0, minHeight = 0;
  std::string profileDir;  // the main view's browser profile
  bool debug = false;      // developer tools and the default context menu
  // The main view's bridges answer only pages of this origin
  // ("http://127.0.0.1:PORT"), never a page the view was led away to.
  std::string trustedOrigin;
};

struct PaneOptions {
  std::string name;
  std::string profileDir;
};

class Host {
 public:
  // Connects to the display; false when there is none.
  static bool openDisplay();
  // A modal error message with the launcher's caption; returns once the
  // player dismissed it. Does nothing without a display.
  static void showError(const std::string& message);
  // Creates the window and its main view, not shown yet. Fails when the web
  // engine cannot create a view.
  static Result<std::unique_ptr<Host>> create(const WindowOptions& options);

  virtual ~Host() = default;

  virtual View& mainView() = 0;
  virtual bool maximised() const = 0;
  virtual void toggleMaximise() = 0;
  virtual void minimise() = 0;
  // Brings the window to the front with the input focus, restoring it when
  // it was minimised (a later start of the launcher asked for it).
  virtual void present() = 0;
  // Closes the window; run() then returns.
  virtual void close() = 0;
  // Starts the toolkit's own move (Move) or resize (Resize, by its edge) drag
  // under the pointer, while the primary button is still down.
  virtual void beginDrag(const WindowCommand& cmd) = 0;
  // Runs `then` once the window manager has answered the last state request
  // (or has let a short while pass without answering).
  virtual void afterStateSettles(std::function<void()> then) = 0;
  virtual void post(std::function<void()> work) = 0;
  // Whether the engine composites the main view's page in layers. Where it
  // paints on a GPU it always does. Where it paints on the CPU, compositing
  // stays off (its layers cost more memory than all the rest of the page)
  // except while the page asks for it: real 3-D transforms need it.
  virtual bool compositing() const = 0;
  // The page's ask; does nothing where the engine paints on a GPU.
  virtual void setCompositing(bool on) = 0;
  // Shows the window and runs until it is closed.
  virtual void run() = 0;

  // A pane: a further view over the main one, hidden until placed. Fails
  // when the engine cannot create it.
  virtual Result<View*> createPane(const PaneOptions& options) = 0;
  // `rect` is in device pixels relative to the main view.
  virtual void placePane(View& pane, PaneRect rect) = 0;
  virtual void hidePane(View& pane) = 0;
};

}  // namespace qv::window
