// The page's calls with hostile parameters: every method that takes an
// instance, a save, a file or an account id refuses what is not one, and
// nothing on disk changes, not even beside the game folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/json_text.hpp"
#include "service/app.hpp"
#include "service/pictures.hpp"
#include "service/world_methods.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;

// Every file and folder under root with its content, to compare before and after.
std::map<std::string, std::string> tree(const std::string& root) {
  // A map keyed by relative path compares equal whatever order the directory is walked in. Folders
  // get a trailing slash, so an empty file x and an empty folder x/ stay different entries.
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    std::string rel = stdfs::relative(e.path(), root).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// Every test sends calls that must be refused and then compares the whole temporary folder with
// the tree taken in SetUp. The folder reaches beyond the game directory, so a write that climbed
// out of it is seen as well.
class MethodEdgesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    // Isolated runs put an id that climbs right beside the game folder.
    app->store().Update([&](Config& c) {
      c.GameDir = dir.file("game");
      c.Isolation = true;
    });
    // The same files lie in a real instance and in a folder outside the game. A path that got
    // through would find a save, a mod and a picture there, so its effect would show instead of
    // ending in a harmless "not found".
    for (const char* run : {"game/versions/inst", "somewhere"}) {
      std::string r = run;
      dir.write(r + "/saves/K/level.dat", "not read");
      dir.write(r + "/mods/x.jar", "jar");
      dir.write(r + "/mods/sub/canary.txt", "canary");
      dir.write(r + "/screenshots/s.png", "png");
    }
    dir.write("game/versions/inst/inst.json", R"({"id":"inst"})");
    // This name exists among the instances but is no folder, so checking for mere existence would
    // accept it.
    dir.write("game/versions/plain-file", "not a folder");
    // The tree is taken last, once the app has been created and its configuration updated, so that
    // only changes made by the calls themselves count.
    before = tree(dir.path());
  }

  json call(const std::string& method, const json& params) {
    return testing::callMethod(*app, method, params);
  }
  // The body goes to the handler as bytes, which allows input that is no JSON at all. call takes a
  // json value and cannot express that.
  json raw(const std::string& method, const std::string& body) {
    const Handler* h = app->route(method);
    // An unknown name gives a plain string rather than an error object, so it cannot pass for a
    // refusal.
    if (!h) return "no such method";
    auto r = (*h)(Context::background(), body);
    return r ? *r : json{{"error", r.error().text()}};
  }

  // dir comes first because the environment values below are built from it, and app is destroyed
  // before them.
  testing::TempDir dir;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  // Shortcuts land under these; a call that got through would show there.
  testing::ScopedEnv home{"HOME", dir.file("home")};
  testing::ScopedEnv dataHome{"XDG_DATA_HOME", dir.file("xdg-data")};
  std::unique_ptr<App> app;
  std::map<std::string, std::string> before;
};

TEST_F(MethodEdgesTest, InstancesMustNameAnInstanceFolder) {
  // Apart from the instance, the parameters are well formed, and the save, mod and screenshot they
  // name exist. This way the refusal can be put down to the id alone.
  struct Method {
    const char* name;
    const char* key;  // the member that carries the instance
    json params;
    bool optional;  // empty means "the selected one" or "none"
  } methods[] = {
      {"worlds", "instance", json::object(), false},
      {"backupWorld", "instance", {{"folder", "K"}}, false},
      {"deleteWorld", "instance", {{"folder", "K"}}, false},
      {"openWorld", "instance", {{"folder", "K"}}, false},
      {"mapInfo", "instance", {{"folder", "K"}}, false},
      {"servers", "instance", json::object(), false},
      {"addServer", "instance", {{"name", "n"}, {"ip", "example.org"}}, false},
      {"removeServer", "instance", {{"ip", "example.org"}}, false},
      {"content", "instance", {{"kind", "mod"}}, false},
      {"toggleContent", "instance", {{"kind", "mod"}, {"file", "x.jar"}}, false},
      {"deleteContent", "instance", {{"kind", "mod"}, {"file", "x.jar"}}, false},
      {"contentInfo", "instance", {{"kind", "mod"}}, false},
      {"checkUpdates", "instance", {{"kind", "mod"}}, false},
      {"applyUpdates", "instance", {{"kind", "mod"}}, false},
      {"installProject", "instance", {{"project", "p"}}, true},
      {"screenshots", "instance", json::object(), false},
      {"coverFromShot", "instance", {{"kind", "inst"}, {"file", "s.png"}}, false},
      {"perfMods", "instance", json::object(), false},
      {"createShortcut", "instance", json::object(), false},
      {"optimizeAll", "instance", json::object(), true},
      {"fix", "instance", {{"action", "verify"}}, true},
      {"launch", "id", json::object(), true},
      {"deleteInstance", "id", json::object(), false},
      {"renameInstance", "id", {{"name", "n"}}, false},
      {"select", "id", json::object(), false},
  };
  // Seen from game/versions, "../../somewhere" is the prepared folder outside the game, so this id
  // points at real files. The others cover absolute paths, backslashes, an embedded null
  // character, a folder that is missing and a plain file.
  const std::string hostile[] = {"/some/folder",
                                 dir.file("somewhere"),
                                 "../../somewhere",
                                 "../../../somewhere",
                                 "a\\b",
                                 "..\\..\\somewhere",
                                 "",
                                 "..",
                                 std::string("x\0y", 3),
                                 "missing",
                                 "plain-file"};
  for (const auto& m : methods) {
    for (const std::string& id : hostile) {
      // For these methods an empty id is a valid request, and sending it could start real work.
      if (m.optional && id.empty()) continue;
      json params = m.params;
      params[m.key] = id;
      // Each method gives the same words for every bad id, so the answer does not reveal whether
      // the path exists.
      EXPECT_EQ(call(m.name, params), (json{{"error", "无效实例"}})) << m.name << " " << id;
    }
  }
  // Opening has one word for every target it cannot open.
  for (const char* what : {"instance", "mods"}) {
    for (const std::string& id : hostile) {
      EXPECT_EQ(call("open", {{"what", what}, {"id", id}}), (json{{"error", "没有可打开的内容"}}))
          << what << " " << id;
    }
  }
  // The endpoints' checks, which the picture endpoints call first.
  for (const std::string& id : hostile) {
    // These functions are called directly, since the picture endpoints do not go through the
    // method table. The save, tile and screenshot arguments are valid, which leaves the id as the
    // reason.
    EXPECT_EQ(checkedWorldDir(*app, id, "K").error().text(), "无效实例") << id;
    EXPECT_EQ(checkTileAddress(*app, id, "K", "0", "0").error().text(), "无效实例") << id;
    EXPECT_EQ(checkedScreenshot(*app, id, "s.png").error().text(), "无效实例") << id;
  }
  EXPECT_EQ(tree(dir.path()), before);
  // A job that had been started might not have touched the disk yet, so the busy text is checked
  // besides the tree.
  EXPECT_EQ(app->busy(), "");

  // The same calls for the instance itself do their work.
  EXPECT_EQ(call("worlds", {{"instance", "inst"}}).at(0)["folder"], "K");
  // Without these positive calls a service that refused everything would pass the test.
  EXPECT_EQ(checkedWorldDir(*app, "inst", "K").value(), dir.file("game/versions/inst/saves/K"));
  // This really deletes the mod, so it has to come after the comparison with before. A successful
  // deletion answers null.
  EXPECT_TRUE(
      call("deleteContent", {{"instance", "inst"}, {"kind", "mod"}, {"file", "x.jar"}}).is_null());
  EXPECT_FALSE(stdfs::exists(dir.file("game/versions/inst/mods/x.jar")));
}

TEST_F(MethodEdgesTest, SavesFilesAndAccountIdsAreSingleNames) {
  // A name must be one path component, even where the target lies inside the right folder:
  // sub/canary.txt exists under mods and is still refused. From inst/saves, four steps up lead to
  // the temporary folder, so the last entry reaches the real save in somewhere.
  const std::string names[] = {"a/b",
                               "..",
                               ".",
                               "",
                               "../K",
                               "..\\K",
                               "sub/canary.txt",
                               std::string("x\0y", 3),
                               dir.file("somewhere/saves/K"),
                               "../../../../somewhere/saves/K"};
  // The instance is valid wherever one is given, so the name is what fails. Saves have their own
  // error text, while content files, screenshots and account ids share another.
  struct Method {
    const char* name;
    const char* key;
    json params;
    const char* error;
  } methods[] = {
      {"backupWorld", "folder", {{"instance", "inst"}}, "非法存档名"},
      {"deleteWorld", "folder", {{"instance", "inst"}}, "非法存档名"},
      {"openWorld", "folder", {{"instance", "inst"}}, "非法存档名"},
      {"mapInfo", "folder", {{"instance", "inst"}}, "非法存档名"},
      {"toggleContent", "file", {{"instance", "inst"}, {"kind", "mod"}}, "非法文件名"},
      {"deleteContent", "file", {{"instance", "inst"}, {"kind", "mod"}}, "非法文件名"},
      {"coverFromShot", "file", {{"instance", "inst"}, {"kind", "inst"}}, "非法文件名"},
      {"skinInfo", "id", json::object(), "非法文件名"},
      {"skinImport", "id", {{"player", "Notch"}}, "非法文件名"},
      {"skinModel", "id", {{"model", "slim"}}, "非法文件名"},
      {"skinReset", "id", json::object(), "非法文件名"},
  };
  for (const auto& m : methods) {
    for (const std::string& name : names) {
      json params = m.params;
      params[m.key] = name;
      EXPECT_EQ(call(m.name, params), (json{{"error", m.error}})) << m.name << " " << name;
    }
  }
  for (const std::string& name : names) {
    EXPECT_EQ(checkedWorldDir(*app, "inst", name).error().text(), "非法存档名") << name;
    EXPECT_EQ(checkedScreenshot(*app, "inst", name).error().text(), "非法文件名") << name;
  }
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(MethodEdgesTest, BodiesThatAreNoObjectRunNothing) {
  // The names come from the app itself, so a method added later is tested here without a change to
  // this list.
  std::vector<std::string> names = app->methodNames();
  // With no names the loops below would check nothing and the test would pass.
  ASSERT_FALSE(names.empty());
  // Besides other JSON types the list has an object cut short and a complete object with text
  // behind it. The body must be exactly one object, so a valid beginning is not enough.
  for (const char* body : {"", "5", "[]", R"("x")", "null", R"({"instance":"inst")",
                           R"({"instance":"inst","folder":"K"} trailing)"}) {
    for (const std::string& name : names) {
      json got = raw(name, body);
      // The settings are decoded by the store, with its own words.
      if (name == "setConfig") {
        EXPECT_TRUE(got.contains("error")) << body;
        continue;
      }
      EXPECT_EQ(got, (json{{"error", "请求格式错误"}})) << name << " " << body;
    }
  }
  EXPECT_EQ(tree(dir.path()), before);
  EXPECT_EQ(app->busy(), "");
}

TEST_F(MethodEdgesTest, AWrongTypeIsAnErrorNotAZero) {
  // The message names the parameter in the service's own spelling, so instance comes back as
  // Instance and id as ID. Values are not converted: "false" is no boolean, 1 is not true, "3" and
  // 2.5 are no integers.
  struct Case {
    const char* method;
    json params;
    const char* error;
  } cases[] = {
      {"worlds", {{"instance", 5}}, "参数 Instance 应为文本"},
      {"deleteWorld", {{"instance", "inst"}, {"folder", {{"a", 1}}}}, "参数 Folder 应为文本"},
      {"javaList", {{"refresh", "yes"}}, "参数 Refresh 应为 true 或 false"},
      {"setGPU", {{"on", 1}}, "参数 On 应为 true 或 false"},
      {"setSticky", {{"on", "false"}}, "参数 On 应为 true 或 false"},
      {"search", {{"offset", "3"}}, "参数 Offset 应为整数"},
      {"search", {{"offset", 2.5}}, "参数 Offset 应为整数"},
      {"applyUpdates",
       {{"instance", "inst"}, {"kind", "mod"}, {"files", "x.jar"}},
       "参数 Files 应为文本列表"},
      {"addOffline", {{"name", json::array({"Steve"})}}, "参数 Name 应为文本"},
      {"renameInstance", {{"id", "inst"}, {"name", 5}}, "参数 Name 应为文本"},
      {"launch", {{"id", true}}, "参数 ID 应为文本"},
  };
  for (const auto& c : cases) {
    // The type is judged before the value: worlds with instance 5 complains about the type and not
    // about an invalid instance.
    EXPECT_EQ(call(c.method, c.params), (json{{"error", c.error}})) << c.method;
  }
  // A value wrongly read as empty or zero could still have let deleteWorld or renameInstance act,
  // so the disk is compared here too.
  EXPECT_EQ(tree(dir.path()), before);
}

}  // namespace
}  // namespace qv
