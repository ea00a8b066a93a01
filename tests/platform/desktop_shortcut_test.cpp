// Shortcut files as the desktop reads them: names and arguments are data,
// and the files pass the desktop's own validator.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/command_output.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/desktop_shortcut.hpp"
#include "support/temp_dir.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

TEST(DesktopEntry, ArgumentsAndNamesAreQuotedByTheFormatsRules) {
  struct Case {
    const char* arg;
    const char* exec;
  } cases[] = {
      {"1.20.1", "1.20.1"},
      {"Fabric 1.21", "\"Fabric 1.21\""},
      {"", "\"\""},
      {"100%", "100%%"},
      {"%U", "%%U"},
      {"a\"b", "\"a\\\"b\""},
      {"$(rm -rf ~)", "\"\\$(rm -rf ~)\""},
      {"`id`", "\"\\`id\\`\""},
      {"a\\b", "\"a\\\\b\""},
      {"x;y|z&", "\"x;y|z&\""},
      {"雀岚", "雀岚"},
      // Control characters are dropped before the quoting is chosen.
      {"a\x01"
       "b",
       "ab"},
      {"\x01", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteExecArgument(c.arg), c.exec) << c.arg;
  EXPECT_EQ(escapeEntryValue("a\\b\nc\td\x01"), "a\\\\b\\nc\\td");
  // A leading blank would be dropped by every reader of the file.
  EXPECT_EQ(escapeEntryValue("  x "), "\\s x ");

  Shortcut s{"k",
             "我的\n[Desktop Entry]\nExec=evil",
             {"/usr/bin/quillaven", "--launch", "a\\b"},
             "org.quillaven.Quillaven"};
  std::string text = desktopEntryText(s);
  // One line per key: a name cannot start a line of its own.
  EXPECT_NE(text.find("Name=我的\\n[Desktop Entry]\\nExec=evil\n"), std::string::npos) << text;
  // The Exec quoting doubles the backslash, the string escape doubles both.
  EXPECT_NE(text.find("Exec=/usr/bin/quillaven --launch \"a\\\\\\\\b\"\n"), std::string::npos)
      << text;
}

class ShortcutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, v] : saved)
      v ? ::setenv(name.c_str(), v->c_str(), 1) : ::unsetenv(name.c_str());
  }
  qv::testing::TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(ShortcutFiles, GoToTheMenuAndTheDesktopFolderPassTheValidatorAndGoAway) {
  dir.mkdir("Desktop");  // the desktop folder xdg-user-dir names by default
  Shortcut s{"Dabc-123", "生存 \"1.21\" %u $HOME", {}, "org.quillaven.Quillaven"};
  auto written = writeShortcut(s, {"--launch", "1.21 $(x)"});
  ASSERT_TRUE(written) << written.error().text();
  std::string menu = dir.file("data/applications/org.quillaven.Quillaven.Dabc-123.desktop");
  std::string desk = dir.file("Desktop/org.quillaven.Quillaven.Dabc-123.desktop");
  EXPECT_EQ(*written, (std::vector<std::string>{menu, desk}));
  EXPECT_TRUE(hasShortcut("Dabc-123"));
  EXPECT_TRUE((std::filesystem::status(desk).permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none);
  std::string text = dir.read("data/applications/org.quillaven.Quillaven.Dabc-123.desktop");
  EXPECT_NE(text.find(" --launch \"1.21 \\\\$(x)\"\n"), std::string::npos) << text;

  auto validated = runCommand("desktop-file-validate", {menu}, 30s);
  if (validated && validated->exitCode != 127) {
    EXPECT_EQ(validated->exitCode, 0) << validated->output;
    EXPECT_EQ(validated->output.find("error"), std::string::npos) << validated->output;
  }

  // A name from outside never names the file.
  EXPECT_FALSE(writeShortcut({"../x", "n", {}, ""}, {}));
  EXPECT_FALSE(writeShortcut({"", "n", {}, ""}, {}));

  ASSERT_TRUE(removeShortcut("Dabc-123"));
  EXPECT_FALSE(std::filesystem::exists(menu));
  EXPECT_FALSE(std::filesystem::exists(desk));
  EXPECT_FALSE(hasShortcut("Dabc-123"));
  EXPECT_TRUE(removeShortcut("Dabc-123")) << "having none is fine";
}

}  // namespace
}  // namespace qv::platform
