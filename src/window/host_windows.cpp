// The Windows form of the window host is not built yet (it is to host the
// page in WebView2). Until then the launcher runs headless on Windows: it
// serves the page and prints its address, and the player opens it in a
// browser. Error messages still reach the player in a message box.

#include <windows.h>

#include "platform/wide_text_windows.hpp"
#include "window/host.hpp"

namespace qv::window {

// FIXME: a WebView2 window (our own small COM declarations; the page's
// bridges unchanged); until it exists there is no display to open.
bool Host::openDisplay() { return false; }

void Host::showError(const std::string& message) {
  std::wstring caption = platform::widen("Quillaven 雀岚启动器");
  std::wstring text = platform::widen(message);
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

Result<std::unique_ptr<Host>> Host::create(const WindowOptions&) {
  return fail("Windows 版暂无启动器窗口：请用 --headless 运行，并在浏览器中打开它打印的地址");
}

}  // namespace qv::window
