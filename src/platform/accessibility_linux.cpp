// On Linux desktops the accessibility shortcuts are one switch in the
// desktop's keyboard accessibility settings, reached through GSettings.

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <string_view>

#include "platform/accessibility.hpp"

namespace qv::platform {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.a11y.keyboard";
constexpr const char* kKey = "enable";
constexpr const char* kUnsupported = "当前系统不支持此设置";

// Without the desktop's own store GSettings falls back to keeping values in
// memory or in a file of its own that no desktop reads, which would report a
// change that never takes effect. A backend chosen on purpose is trusted.
bool notSeenByTheDesktop() {
  const char* chosen = std::getenv("GSETTINGS_BACKEND");
  if (chosen && *chosen) return false;
  GSettingsBackend* backend = g_settings_backend_get_default();
  std::string_view type = G_OBJECT_TYPE_NAME(backend);
  bool fallback = type == "GMemorySettingsBackend" || type == "GNullSettingsBackend" ||
                  type == "GKeyfileSettingsBackend";
  g_object_unref(backend);
  return fallback;
}

// The desktop's keyboard accessibility settings, or null where there are none.
GSettings* openSettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return nullptr;
  bool usable = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  if (!usable || notSeenByTheDesktop()) return nullptr;
  return g_settings_new(kSchema);
}

}  // namespace

bool stickyHotkeysSupported() {
  GSettings* settings = openSettings();
  if (!settings) return false;
  g_object_unref(settings);
  return true;
}

bool StickyHotkeysOn() {
  GSettings* settings = openSettings();
  if (!settings) return false;
  bool on = g_settings_get_boolean(settings, kKey);
  g_object_unref(settings);
  return on;
}

Status SetStickyHotkeys(bool on) {
  GSettings* settings = openSettings();
  if (!settings) return fail(kUnsupported);
  bool written = g_settings_set_boolean(settings, kKey, on);
  g_settings_sync();
  g_object_unref(settings);
  if (!written) return fail("无法修改辅助功能快捷键设置");
  return {};
}

}  // namespace qv::platform
