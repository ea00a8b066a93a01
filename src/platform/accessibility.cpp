/*
 * Applies one rule to all the shortcut records through the caller's RecordAccess, skipping
 * unreadable records when asking but not when setting.
 */
#include "platform/accessibility.hpp"

namespace qv::platform {

bool anyHotkeyActive(const RecordAccess& access) {
  for (const auto& record : kAccessibilityRecords) {
    auto words = access.query(record);
    if (words && ((*words)[1] & kHotkeyActive)) return true;
  }
  return false;
}

Status setHotkeys(const RecordAccess& access, bool on) {
  for (const auto& record : kAccessibilityRecords) {
    RecordWords words = QV_TRY(access.query(record));
    if (on) {
      // Flags 0x1 become 0xD here, and 0x1 again when switched off.
      words[1] |= kHotkeyActive | kConfirmHotkey;
    } else {
      words[1] &= ~(kHotkeyActive | kConfirmHotkey);
    }
    QV_TRY_STATUS(access.set(record, words));
  }
  return {};
}

}  // namespace qv::platform
