// Desktop shortcuts of instances, made through the service, follow the
// instance: renamed with it, removed with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/service_fixture.hpp"

namespace qv {
namespace {

using qv::testing::ScopedEnv;

// Creates a desktop shortcut through the service and follows its file on disk while the instance
// is renamed and then deleted. HOME and XDG_DATA_HOME point into the sandbox before the service
// starts, so the entry lands there and not in the user's own menu. Names that belong to no
// instance are tried after creation and again after the rename.
class Shortcuts : public qv::testing::ServiceTest {
 protected:
  std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ScopedEnv home{"HOME", sandbox.file("home")};
  ScopedEnv dataHome{"XDG_DATA_HOME", sandbox.file("xdg-data")};
};

TEST_F(Shortcuts, FollowTheInstanceAndRefuseWhatIsNoInstance) {
  startService();
  std::string game = app->store().Get().GameDir;
  std::filesystem::create_directories(game + "/versions/Pack 1");
  std::ofstream(game + "/versions/Pack 1/Pack 1.json")
      << R"({"id":"Pack 1","type":"release","mainClass":"net.minecraft.client.main.Main"})";

  auto refusesWhatIsNoInstance = [&] {
    for (const char* bad : {"../x", "/etc", "missing", ""})
      EXPECT_EQ(call("createShortcut", {{"instance", bad}}).value("error", ""), "无效实例") << bad;
  };
  json made = call("createShortcut", {{"instance", "Pack 1"}});
#ifdef _WIN32
  // FIXME: no shell links on Windows yet; the player is told so.
  EXPECT_EQ(made.value("error", ""), "此系统上还不能创建桌面快捷方式");
  // Here too a bad name is reported as such, so the name is checked before the system is.
  refusesWhatIsNoInstance();
  return;
#endif
  ASSERT_TRUE(made.is_array() && made.size() == 1) << made.dump();
  std::string file = made[0];
  EXPECT_EQ(std::filesystem::path(file).parent_path(), sandbox.file("xdg-data/applications"));
  std::string text = read(file);
  EXPECT_NE(text.find("Name=Pack 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" --launch \"Pack 1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Icon=org.quillaven.Quillaven\n"), std::string::npos) << text;

  EXPECT_TRUE(call("renameInstance", {{"id", "Pack 1"}, {"name", "生存 100%"}}).is_null());
  text = read(file);
  EXPECT_NE(text.find("Name=生存 100%\n"), std::string::npos) << text;
  // The rename changes the shown name only; the id "Pack 1", and with it the launch argument and
  // the shortcut's file, stays.
  EXPECT_NE(text.find(" --launch \"Pack 1\"\n"), std::string::npos) << text;

  refusesWhatIsNoInstance();

  EXPECT_FALSE(call("deleteInstance", {{"id", "Pack 1"}}).contains("error"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace qv
