/*
 * Chooses between giving up, reloading and staying blank from the caller's two values alone; the
 * caller keeps the count.
 */
#include "window/page_process.hpp"

namespace qv::window {

std::string noWebEngineMessage() {
  return "无法创建网页视图：需要 WebKitGTK 运行库。\n\n"
         "请安装 libwebkit2gtk-4.1-0（Debian / Ubuntu：sudo apt install libwebkit2gtk-4.1-0），"
         "然后重新打开启动器。";
}

PageProcessEnded afterPageProcessEnded(bool pageShown, int reloadsSoFar) {
  if (!pageShown) return PageProcessEnded::NoWebEngine;
  // Counts 0 to 2 reload.
  return reloadsSoFar < kMaxPageReloads ? PageProcessEnded::Reload : PageProcessEnded::LeaveBlank;
}

}  // namespace qv::window
