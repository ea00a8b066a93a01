#pragma once
// The launcher's desktop window: the frameless window on the service's page,
// its title-bar bridge qvWindow, the bridge qvCompositing through which the
// page asks for layer compositing, and the side panes.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "window/host.hpp"
#include "window/page_process.hpp"
#include "window/panes.hpp"

namespace qv::window {

// Caption of the window and of its message boxes.
inline constexpr const char* kWindowTitle = "Quillaven 雀岚启动器";

class Desktop {
 public:
  // Creates the window for the page at `pageUrl` (its bridges answer only
  // that page's origin) with its profiles in `dataDir`. Fails when the web
  // engine cannot create a view.
  static Result<std::unique_ptr<Desktop>> open(const std::string& pageUrl,
                                               const std::string& dataDir);

  Host& host() { return *host_; }

  // What the service calls when a launched game is ready: with closeOnLaunch
  // the window is minimised; the launcher keeps running and follows the game.
  // Safe from any thread.
  void gameReady(bool closeOnLaunch);

  // Raises and focuses the window. Safe from any thread.
  void present();

  // Navigates to the page and runs until the window is closed.
  void run();

 private:
  Desktop(std::unique_ptr<Host> host, std::string pageUrl, const std::string& dataDir);
  void bindWindowBridge();
  void bindCompositingBridge();

  std::unique_ptr<Host> host_;
  std::string pageUrl_;
  Panes panes_;
};

}  // namespace qv::window
