/*
 * Switches the accessibility hotkeys and reads them back, without touching the real settings of
 * the machine. The record tests pass setHotkeys and anyHotkeyActive a RecordAccess backed by a
 * map, so they can see which records were read and written and can make a step fail. The Linux
 * tests go through GSettings with a private environment prepared by the fixture. There the checks
 * run inside a child process, and its exit code carries the verdict back: 0 for success, 1 for
 * failure.
 */
#include "platform/accessibility.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

// In each row the set action is the query action plus one. Sizes are in bytes, so 24 covers the
// six words of a RecordWords and 8 only the first two.
TEST(AccessibilityRecordsTest, TableAsWindowsDefinesIt) {
  ASSERT_EQ(kAccessibilityRecords.size(), 3u);
  EXPECT_EQ(kAccessibilityRecords[0].queryAction, 0x3Au);
  EXPECT_EQ(kAccessibilityRecords[0].setAction, 0x3Bu);
  EXPECT_EQ(kAccessibilityRecords[0].size, 8u);
  EXPECT_EQ(kAccessibilityRecords[1].queryAction, 0x32u);
  EXPECT_EQ(kAccessibilityRecords[1].setAction, 0x33u);
  EXPECT_EQ(kAccessibilityRecords[1].size, 24u);
  EXPECT_EQ(kAccessibilityRecords[2].queryAction, 0x34u);
  EXPECT_EQ(kAccessibilityRecords[2].setAction, 0x35u);
  EXPECT_EQ(kAccessibilityRecords[2].size, 8u);
}

// Records kept in memory the way the system would, keyed by query action.
struct FakeRecords {
  std::map<uint32_t, RecordWords> records;
  // Set actions that succeeded, in order; a refused one is not added.
  std::vector<uint32_t> setCalls;
  // Action whose query or set shall fail. 0 matches no record in the table and so means no
  // failure.
  uint32_t failQuery = 0, failSet = 0;

  // Both callbacks hold a pointer to this object, so it must outlive the access it returns.
  RecordAccess access() {
    return {
        .query = [this](const AccessibilityRecord& r) -> Result<RecordWords> {
          if (r.queryAction == failQuery) return fail("query failed");
          // Looking up a missing record inserts a zeroed one. A read therefore leaves an entry
          // behind, which lets a test tell whether a record was ever queried.
          RecordWords w = records[r.queryAction];
          // The first word carries the record's size. Tests store 0 there and expect the real size
          // after a write.
          w[0] = r.size;
          return w;
        },
        .set = [this](const AccessibilityRecord& r, const RecordWords& w) -> Status {
          if (r.setAction == failSet) return fail("set failed");
          setCalls.push_back(r.setAction);
          records[r.queryAction] = w;
          return {};
        },
    };
  }
};

TEST(AccessibilityRecordsTest, SwitchesBothBitsAndKeepsTheOthers) {
  FakeRecords fake;
  fake.records[0x3A] = {0, 0x1 | 0x40, 0, 0, 0, 0};  // available + some other flag
  fake.records[0x32] = {0, 0x2, 500, 600, 700, 800};
  fake.records[0x34] = {0, 0x0, 0, 0, 0, 0};
  EXPECT_FALSE(anyHotkeyActive(fake.access()));

  // Turning on adds 0x4 and 0x8 to the second word: 0x41 becomes 0x4D, 0x2 becomes 0xE and 0x0
  // becomes 0xC.
  ASSERT_TRUE(setHotkeys(fake.access(), true));
  EXPECT_EQ(fake.setCalls, (std::vector<uint32_t>{0x3B, 0x33, 0x35}));
  EXPECT_EQ(fake.records[0x3A][1], 0x1u | 0x40 | 0x4 | 0x8);
  // The whole record is compared, because the four words after the flags must be written back as
  // they were read.
  EXPECT_EQ(fake.records[0x32], (RecordWords{24, 0x2 | 0x4 | 0x8, 500, 600, 700, 800}));
  EXPECT_EQ(fake.records[0x34][1], 0xCu);
  EXPECT_TRUE(anyHotkeyActive(fake.access()));

  ASSERT_TRUE(setHotkeys(fake.access(), false));
  EXPECT_EQ(fake.records[0x3A][1], 0x1u | 0x40);
  EXPECT_EQ(fake.records[0x32][1], 0x2u);
  EXPECT_FALSE(anyHotkeyActive(fake.access()));

  // Only the active bit counts as "on"; a record that cannot be read counts as off.
  fake.records[0x34][1] = 0x8;
  EXPECT_FALSE(anyHotkeyActive(fake.access()));
  fake.records[0x34][1] = 0x4;
  fake.failQuery = 0x34;
  EXPECT_FALSE(anyHotkeyActive(fake.access()));
}

TEST(AccessibilityRecordsTest, StopsAtTheFirstFailingRecord) {
  FakeRecords fake;
  fake.failSet = 0x33;
  auto got = setHotkeys(fake.access(), true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "set failed");
  // Each record is read and written before the next one is read. The first is already switched
  // when the second fails, and it stays switched: there is no rollback.
  EXPECT_EQ(fake.setCalls, (std::vector<uint32_t>{0x3B}));
  EXPECT_EQ(fake.records.count(0x34), 0u);  // the last record was never read

  FakeRecords unreadable;
  // With the first query failing there is nothing to modify, so no set may follow.
  unreadable.failQuery = 0x3A;
  EXPECT_FALSE(setHotkeys(unreadable.access(), false));
  EXPECT_TRUE(unreadable.setCalls.empty());
}

#ifdef __linux__
// GSettings reads its environment once per process, so each case runs in a
// fresh child process with the environment made for it; none of them may
// reach the desktop settings of whoever runs the tests.
class DesktopShortcutTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test program anew for the child and runs this test from its
    // beginning, SetUp included. A plain fork would inherit whatever GSettings had already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // GSettings looks for compiled schemas in these data folders and in GSETTINGS_SCHEMA_DIR.
    // Pointing them at new empty folders hides the schemas installed on the machine.
    env.emplace_back("XDG_DATA_DIRS", sandbox.mkdir("share"));
    env.emplace_back("XDG_DATA_HOME", sandbox.mkdir("home"));
    env.emplace_back("GSETTINGS_SCHEMA_DIR", sandbox.mkdir("schemas"));
    env.emplace_back("XDG_CONFIG_HOME", sandbox.mkdir("config"));
    env.emplace_back("GIO_MODULE_DIR", sandbox.mkdir("modules"));  // no dconf
    env.emplace_back("GIO_USE_VFS", "local");
  }

  // Builds a schema with just the one key, off by default, so a test starts from a known state.
  // Returns false if the compiler is missing or fails, and callers then skip.
  bool compileSchema() {
    sandbox.write("schemas/org.gnome.desktop.a11y.keyboard.gschema.xml",
                  "<schemalist><schema id=\"org.gnome.desktop.a11y.keyboard\" "
                  "path=\"/org/gnome/desktop/a11y/keyboard/\">"
                  "<key name=\"enable\" type=\"b\"><default>false</default></key>"
                  "</schema></schemalist>");
    std::string cmd = "glib-compile-schemas '" + sandbox.file("schemas") + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }

  std::list<testing::ScopedEnv> env;  // never moved: each one restores its variable when destroyed
};

TEST_F(DesktopShortcutTest, WithoutTheSchemaTheSettingIsUnsupported) {
  // The memory backend is usable, which leaves the missing schema as the only reason for the
  // refusal.
  testing::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  EXPECT_EXIT(
      {
        bool on = StickyHotkeysOn();
        auto set = SetStickyHotkeys(false);
        std::exit(!stickyHotkeysSupported() && !on && !set &&
                          set.error().text() == "当前系统不支持此设置"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopShortcutTest, SwitchesTheDesktopShortcutSetting) {
  if (!compileSchema()) GTEST_SKIP() << "glib-compile-schemas is not available";
  testing::ScopedEnv backend("GSETTINGS_BACKEND", "memory");
  // The memory backend lives only as long as its process, so switching and reading back must
  // happen in the same child. Each step runs only if those before it held.
  EXPECT_EXIT(
      {
        bool ok = stickyHotkeysSupported() && !StickyHotkeysOn();
        ok = ok && SetStickyHotkeys(true) && StickyHotkeysOn();
        ok = ok && SetStickyHotkeys(false) && !StickyHotkeysOn();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopShortcutTest, ASettingThatWouldNotLastIsUnsupported) {
  if (!compileSchema()) GTEST_SKIP() << "glib-compile-schemas is not available";
  // No backend module can be loaded, so GSettings would fall back to a store the desktop never
  // reads.
  testing::ScopedEnv backend("GSETTINGS_BACKEND", "");
  // The child removes the variable before its first GSettings call, so the backend is picked by
  // default. The keyfile check shows that the refused change was not written to the sandbox's
  // config folder either.
  EXPECT_EXIT(
      {
        ::unsetenv("GSETTINGS_BACKEND");
        auto set = SetStickyHotkeys(true);
        bool unsupported = !set && set.error().text() == "当前系统不支持此设置" &&
                           !StickyHotkeysOn() && !stickyHotkeysSupported();
        std::exit(unsupported &&
                          !std::filesystem::exists(std::string(std::getenv("XDG_CONFIG_HOME")) +
                                                   "/glib-2.0/settings/keyfile")
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace qv::platform
