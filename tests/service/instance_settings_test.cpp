// An instance's own settings through setInstanceSettings and the state
// snapshot: what a change may hold, what it leaves alone, and what it shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/json_text.hpp"
#include "platform/memory.hpp"
#include "support/java_home.hpp"
#include "support/service_fixture.hpp"

namespace qv {
namespace {

// The service starts over a prepared sandbox holding global settings and one instance, a. Tests
// change settings through call and then check both the state snapshot and the instance's file on
// disk.
class InstanceSettingsTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    // These are the values an instance follows until it sets its own. They are written before
    // startService, so the service finds them when it starts.
    sandbox.write("data/config.json",
                  R"({"gameDir":")" + sandbox.file("game") +
                      R"(","memoryMB":3072,"jvmArgs":"-Dglobal=1","width":800})");
    // The instance's own record sits under "quillaven". The otherLauncher key and playTime are
    // there to be found unchanged after settings are written to the same document.
    doc = sandbox.write("game/versions/a/a.json",
                        R"({"id":"a","mainClass":"M","otherLauncher":{"keep":true},
                            "quillaven":{"name":"甲","playTime":42}})");
    startService();
  }

  // Settings are read from the state snapshot, not from the answer of the change, so the two can
  // be compared. An unlisted id gives null, which matches no expected value.
  json settingsOf(const std::string& id) {
    json s = call("state");
    for (const json& inst : s["instances"])
      if (inst["id"] == id) return inst["settings"];
    return nullptr;
  }

  // A Java home as discovery recognises one.
  std::string javaHome() {
    testing::writeJavaHome(sandbox, "jdk");
    sandbox.write("jdk/release", "JAVA_VERSION=\"21.0.2\"\nOS_ARCH=\"x86_64\"\n");
    return sandbox.file("jdk");
  }

  std::string doc;
};

TEST_F(InstanceSettingsTest, OwnValuesOverTheGlobalOnesAndNullFollowsAgain) {
  // The view holds the values in effect, and "own" lists the keys the instance sets itself.
  // Nothing is set yet, so all values are global and the list is empty.
  json view = settingsOf("a");
  EXPECT_EQ(view["memoryMB"], 3072);
  EXPECT_EQ(view["jvmArgs"], "-Dglobal=1");
  EXPECT_EQ(view["width"], 800);
  EXPECT_EQ(view["own"], json::array());

  std::string home = javaHome();
  // JvmArgs is spelled with a capital on purpose and still reaches jvmArgs. Its empty text is a
  // value of its own that hides -Dglobal=1, unlike null, which would bring the global one back.
  json set = call("setInstanceSettings", {{"instance", "a"},
                                          {"javaPath", testing::javaIn(home)},
                                          {"memoryMB", 1024},
                                          {"JvmArgs", ""},
                                          {"env", {{"MESA_GL_VERSION_OVERRIDE", "4.5"}}},
                                          {"wrapper", {"mangohud", "--dlsym"}},
                                          {"width", 1280},
                                          {"height", 720}});
  ASSERT_FALSE(set.contains("error")) << set;
  view = settingsOf("a");
  // The call answers with the same view the snapshot shows, so a caller need not fetch the state
  // again.
  EXPECT_EQ(view, set);
  EXPECT_EQ(view["javaPath"], testing::javaIn(home));
  EXPECT_EQ(view["memoryMB"], 1024);
  EXPECT_EQ(view["jvmArgs"], "");
  EXPECT_EQ(view["env"], json({{"MESA_GL_VERSION_OVERRIDE", "4.5"}}));
  EXPECT_EQ(view["wrapper"], json({"mangohud", "--dlsym"}));
  EXPECT_EQ(view["height"], 720);
  // Arrays are compared in order, so this fixes the order of the keys as well as which ones are
  // listed.
  EXPECT_EQ(view["own"],
            json({"javaPath", "memoryMB", "jvmArgs", "env", "wrapper", "width", "height"}));

  // The record keeps its other facts and the document its other launchers' keys.
  json file = parseJSON(sandbox.read("game/versions/a/a.json"));
  EXPECT_EQ(file["otherLauncher"], json({{"keep", true}}));
  EXPECT_EQ(file["quillaven"]["playTime"], 42);
  EXPECT_EQ(file["quillaven"]["memoryMB"], 1024);
  EXPECT_EQ(file["quillaven"]["wrapper"], json({"mangohud", "--dlsym"}));

  // Null removes a key; keys left out stay.
  set =
      call("setInstanceSettings",
           {{"instance", "a"}, {"memoryMB", nullptr}, {"wrapper", nullptr}, {"jvmArgs", nullptr}});
  ASSERT_FALSE(set.contains("error")) << set;
  // Memory and arguments fall back to the global 3072 and -Dglobal=1. There is no global wrapper
  // in this configuration, so that one shows an empty list.
  EXPECT_EQ(set["memoryMB"], 3072);
  EXPECT_EQ(set["jvmArgs"], "-Dglobal=1");
  EXPECT_EQ(set["wrapper"], json::array());
  EXPECT_EQ(set["width"], 1280);
  file = parseJSON(sandbox.read("game/versions/a/a.json"));
  // The key must be gone from the file, not stored as null, since contains would be true for a
  // null member.
  EXPECT_FALSE(file["quillaven"].contains("memoryMB"));
  EXPECT_FALSE(file["quillaven"].contains("wrapper"));
}

TEST_F(InstanceSettingsTest, BadValuesAreRefusedAndChangeNothing) {
  // One valid change comes first, so the record already holds an own width that a refused change
  // could damage.
  ASSERT_FALSE(call("setInstanceSettings", {{"instance", "a"}, {"width", 1000}}).contains("error"));
  const std::string before = sandbox.read("game/versions/a/a.json");
  // The case for too much memory depends on the machine. It is left out when the total is not
  // reported as a positive number.
  const int64_t machine = platform::memStatus().totalMB;
  sandbox.mkdir("not-java/bin");

  struct Case {
    json change;
    std::string error;
  };
  // The first case pairs a bad Java path with a valid memoryMB. A change is taken as a whole, so
  // the good value must not be stored either. The text with a null character needs its explicit
  // length 3, or it would end after the x.
  std::vector<Case> cases = {
      {{{"javaPath", sandbox.file("not-java")}, {"memoryMB", 1024}},
       "这里没有可用的 Java：" + sandbox.file("not-java")},
      {{{"memoryMB", -1}}, "内存不能是负数"},
      {{{"env", {{"A=B", "1"}}}}, "环境变量名「A=B」里不能有「=」"},
      {{{"env", {{"", "1"}}}}, "环境变量名不能为空"},
      {{{"env", {{"A", std::string("x\0y", 3)}}}}, "环境变量里不能有空字符"},
      {{{"env", {{"A", 1}}}}, "参数 env 应为由文本组成的对象"},
      {{{"wrapper", "gamemoderun %command%"}}, "参数 wrapper 应为文本列表"},
      {{{"wrapper", {"gamemoderun", ""}}}, "包装命令的每一项都必须是非空的文本"},
      {{{"wrapper", {"gamemoderun", 3}}}, "参数 wrapper 应为文本列表"},
      {{{"width", -5}}, "窗口宽度应在 0 到 16384 之间"},
      {{{"height", 100000}}, "窗口高度应在 0 到 16384 之间"},
      {{{"java", -8}}, "无效的 Java 版本"},
      {{{"memoryMB", "lots"}}, "参数 memoryMB 应为整数"},
  };
  if (machine > 0) {
    // One megabyte above the total is the smallest value over the bound: on a machine with 16000
    // MB, 16001 is refused.
    cases.push_back({{{"memoryMB", machine + 1}},
                     "内存 " + std::to_string(machine + 1) + " MB 超过了本机的 " +
                         std::to_string(machine) + " MB"});
  }
  for (Case& c : cases) {
    c.change["instance"] = "a";
    // The whole answer is compared, so a refusal carries the error and no settings beside it.
    EXPECT_EQ(call("setInstanceSettings", c.change), json({{"error", c.error}})) << c.change;
  }
  // The file is compared as raw text, so even rewriting it with the same values in another layout
  // would fail.
  EXPECT_EQ(sandbox.read("game/versions/a/a.json"), before);

  EXPECT_EQ(call("setInstanceSettings", {{"instance", "../a"}, {"width", 1}}),
            json({{"error", "无效实例"}}));
}

}  // namespace
}  // namespace qv
