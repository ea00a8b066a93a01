/*
 * Connects the shared shortcut rules to Windows: systemRecords supplies the query and set
 * functions, and the public calls pass them to anyHotkeyActive and setHotkeys.
 */
#include <windows.h>

#include "platform/accessibility.hpp"

namespace qv::platform {
namespace {

Error systemError(const char* what) {
  return Error::msg(std::string(what) + "：错误 " + std::to_string(GetLastError()));
}

RecordAccess systemRecords() {
  return {
      .query = [](const AccessibilityRecord& r) -> Result<RecordWords> {
        RecordWords words{};
        // Windows expects the record's size in its first field before the call. A record may be at
        // most 24 bytes, the six words of the buffer.
        words[0] = r.size;
        if (!SystemParametersInfoW(r.queryAction, r.size, words.data(), 0))
          return fail(systemError("读取辅助功能设置失败"));
        return words;
      },
      .set = [](const AccessibilityRecord& r, const RecordWords& words) -> Status {
        // The call takes a non-const pointer, hence the copy.
        RecordWords copy = words;
        if (!SystemParametersInfoW(r.setAction, r.size, copy.data(), kUpdateProfileAndBroadcast)) {
          return fail(systemError("修改辅助功能设置失败"));
        }
        return {};
      },
  };
}

}  // namespace

bool stickyHotkeysSupported() { return true; }

bool StickyHotkeysOn() { return anyHotkeyActive(systemRecords()); }

Status SetStickyHotkeys(bool on) { return setHotkeys(systemRecords(), on); }

}  // namespace qv::platform
