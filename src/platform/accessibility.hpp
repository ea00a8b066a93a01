#pragma once
// The keyboard shortcuts that pop up accessibility dialogs (pressing Shift
// five times, holding it down, ...) and steal focus from a game in full screen.

#include <array>
#include <cstdint>
#include <functional>

#include "core/error.hpp"

namespace qv::platform {

// Whether this desktop has such shortcuts that the launcher can switch.
bool stickyHotkeysSupported();
// Whether any of the shortcuts is switched on.
bool StickyHotkeysOn();
// Switches all of them on or off. Where the desktop offers no such setting the
// answer is "当前系统不支持此设置".
Status SetStickyHotkeys(bool on);

// Windows keeps each feature's shortcut in its own record, read and written
// with SystemParametersInfoW. Every record starts with its own size and its
// flags; the two shortcut bits mean the same in all three.
struct AccessibilityRecord {
  const char* feature;
  uint32_t queryAction;
  uint32_t setAction;
  uint32_t size;  // bytes
};

inline constexpr std::array<AccessibilityRecord, 3> kAccessibilityRecords{{
    {"StickyKeys", 0x3A, 0x3B, 8},   // SPI_GETSTICKYKEYS / SPI_SETSTICKYKEYS
    {"FilterKeys", 0x32, 0x33, 24},  // SPI_GETFILTERKEYS / SPI_SETFILTERKEYS
    {"ToggleKeys", 0x34, 0x35, 8},   // SPI_GETTOGGLEKEYS / SPI_SETTOGGLEKEYS
}};
inline constexpr uint32_t kHotkeyActive = 0x4;
inline constexpr uint32_t kConfirmHotkey = 0x8;
// Write the change to the user profile and tell running programs about it.
inline constexpr uint32_t kUpdateProfileAndBroadcast = 3;

// A record as 32-bit words: [0] its size, [1] its flags, then the rest.
using RecordWords = std::array<uint32_t, 6>;

// How records are reached, so the rules below can run against a fake.
struct RecordAccess {
  std::function<Result<RecordWords>(const AccessibilityRecord&)> query;
  std::function<Status(const AccessibilityRecord&, const RecordWords&)> set;
};

// True when a record that can be read has its shortcut active.
bool anyHotkeyActive(const RecordAccess& access);
// Sets or clears the active and confirmation bits of each record in table
// order, keeping its other flags; stops at the first failure.
Status setHotkeys(const RecordAccess& access, bool on);

}  // namespace qv::platform
