// Content through the page's interface, against the real binary: a modpack
// dropped on the page becomes an instance that launches, projects install
// into an instance, and its content is listed, identified and updated.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "fake_game.hpp"
#include "install/zip_maker.hpp"
#include "launcher_fixture.hpp"
#include "modrinth.hpp"
#include "support/event_stream.hpp"
#include "support/temp_dir.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using qv::testing::EventStream;
using qv::testing::json;
using qv::testing::LauncherProcess;
using qv::testing::TempDir;

// The first event of a type (and task state) at or after `from`, or -1.
int find(const std::vector<json>& ev, const std::string& type, const std::string& state = "",
         size_t from = 0) {
  // Returns the index into the list, so callers can reuse it with the same snapshot. With an empty
  // state the test stops before looking inside data, which matters for events such as "installed"
  // whose data is a bare string with no state in it.
  for (size_t i = from; i < ev.size(); ++i) {
    if (ev[i]["type"] == type && (state.empty() || ev[i]["data"]["state"] == state)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Fixture for a real launcher process that talks to a fake catalogue holding one project in two
// versions. Tests act through launcher calls and upload(), follow background work with taskEnd(),
// and then check the files under dir.
class ContentE2E : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // The endpoints, the game version and the catalogue are all in place before startLauncher()
    // runs at the end, so the process finds them from its start.
    writeEndpoints(json::parse(modrinth.rewriteJSON()));
    // A fatal assertion in SetUp() keeps the test body from running, so no test goes on without a
    // game version to build on.
    ASSERT_TRUE(fake::installFakeVersion(gameDir(), opts).has_value());

    fake::ModrinthProject lib;
    lib.id = "LIB00001";
    lib.slug = "fake-lib";
    lib.title = "Fake Lib";
    lib.icon = "https://cdn.modrinth.com/icons/lib.png";
    // A resource pack: the instances here are plain game ones, which have
    // updates for packs but not for mods.
    lib.type = "resourcepack";
    // The plain version and the fake one are both listed because the packs and instances here use
    // "fake-1.20.1"; the versions have to match it to be offered as updates.
    std::vector<std::string> games{"1.20.1", "fake-1.20.1"};
    // Newest first: 2.0 is at index 0 and 1.0 at index 1. The tests expect 2.0 from an install or
    // an update, and libOld below relies on this order.
    lib.versions.push_back({"LIBv2", "2.0", games, {"minecraft"}, {{"lib-2.zip", "lib two"}}, {}});
    lib.versions.push_back({"LIBv1", "1.0", games, {"minecraft"}, {{"lib-1.zip", "lib one"}}, {}});
    // Just a file name and its content are given above. packBytes() also needs the URL and hashes,
    // so libOld is taken from the project that add() hands back.
    lib = modrinth.add(lib);
    libOld = lib.versions[1].files[0];

    startLauncher();
  }

  // Waits for the task with this label to end; returns its final state.
  std::string taskEnd(const std::string& label) {
    // The scan starts at the first event of the run, not at the moment of the call. A label that
    // already ended earlier in the same test would match at once, so a test should wait for a
    // given label once.
    for (size_t skip = 0;;) {
      int at = events->waitForEvent("task", skip);
      if (at < 0) return "timeout";
      auto ev = events->events();
      json data = ev[static_cast<size_t>(at)]["data"];
      // Moves past the event just seen; without it the same start event would be found again and
      // the loop would not end.
      skip = static_cast<size_t>(at) + 1;
      // Whatever state other than "start" counts as the end. The error text is kept for the
      // assertion messages and is not cleared by a later task that succeeds.
      if (data["label"] == label && data["state"] != "start") {
        if (data.contains("error")) lastTaskError = data["error"].get<std::string>();
        return data["state"];
      }
    }
  }

  // Posts a pack as the page does when a file is dropped. The result is empty when the request
  // itself failed, so callers check it before reading status or body. With "GET" the body is
  // ignored.
  httplib::Result upload(const std::string& name, const std::string& body, const std::string& token,
                         const std::string& method = "POST") {
    httplib::Client cli("127.0.0.1", launcher->port());
    cli.set_read_timeout(60, 0);
    // The name is encoded because file names such as "Fake Pack.mrpack" contain a space.
    std::string path = "/api/upload?name=" + httplib::detail::encode_query_param(name);
    httplib::Headers headers{{"X-Token", token}};
    if (method == "GET") return cli.Get(path.c_str(), headers);
    return cli.Post(path.c_str(), headers, body, "application/octet-stream");
  }

  std::vector<std::string> tmpFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed, a missing folder gives an empty range instead of an exception,
    // so an empty list means either no leftovers or no folder at all.
    for (auto& e : std::filesystem::directory_iterator(dir.file(".minecraft/.quillaven-tmp"), ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  std::string packBytes() {
    // Both file entries carry the same valid hashes, URL and size, so the path is all that sets
    // the second apart. From versions/Fake Pack, "../../escape.jar" would land in
    // .minecraft/escape.jar, where the first test looks for it.
    json index{{"formatVersion", 1},
               {"game", "minecraft"},
               {"versionId", "1"},
               {"name", "Fake Pack"},
               {"dependencies", {{"minecraft", "fake-1.20.1"}}},
               {"files",
                {{{"path", "resourcepacks/lib-1.zip"},
                  {"hashes", {{"sha1", libOld.sha1}, {"sha512", libOld.sha512}}},
                  {"downloads", {libOld.url}},
                  {"fileSize", libOld.content.size()}},
                 {{"path", "../../escape.jar"},
                  {"hashes", {{"sha1", libOld.sha1}, {"sha512", libOld.sha512}}},
                  {"downloads", {libOld.url}},
                  {"fileSize", libOld.content.size()}}}}};
    std::string file = dir.file("built.mrpack");
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The last entry, taken relative to the instance folder, would end up as
    // versions/escape.txt.
    EXPECT_TRUE(qv::testing::makeZip(file, {{"modrinth.index.json", index.dump()},
                                            {"overrides/fakegame.properties", "lines=3\n"},
                                            {"overrides/../escape.txt", "x"}}));
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fake::FakeModrinth modrinth{up};
  fake::FakeVersionOptions opts;
  // The 1.0 file of the library, which packBytes() puts in the pack so that an update to 2.0 is
  // available after the import.
  fake::ModrinthFile libOld;
  std::string lastTaskError;
};

// Follows one pack all the way: refused uploads, import, launch, identification and update. The
// steps build on each other, so an early failure stops the test.
TEST_F(ContentE2E, DroppedPackBecomesTheSelectedInstanceAndLaunches) {
  std::string pack = packBytes();
  // Refused without the token or with another method, and nothing is stored.
  auto bad = upload("x.mrpack", pack, "wrong");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  EXPECT_EQ(bad->body, "forbidden\n");
  auto get = upload("x.mrpack", "", launcher->token(), "GET");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 403);

  auto ok = upload("Fake Pack.mrpack", pack, launcher->token());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(json::parse(ok->body), json::parse(R"({"result":null})"));
  // The 200 reply means the pack was accepted; the import goes on as a task. Its label, like the
  // instance, takes the uploaded file's name without ".mrpack".
  ASSERT_EQ(taskEnd("导入整合包 Fake Pack"), "done") << lastTaskError;
  auto ev = events->events();
  // find() does not wait, so this relies on "installed" being sent before the task's final event.
  int installed = find(ev, "installed");
  ASSERT_GE(installed, 0);
  EXPECT_EQ(ev[static_cast<size_t>(installed)]["data"], "Fake Pack");
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file(".minecraft/escape.jar")));
  EXPECT_FALSE(std::filesystem::exists(dir.file(".minecraft/versions/escape.txt")));
  EXPECT_EQ(dir.read(".minecraft/versions/Fake Pack/resourcepacks/lib-1.zip"), "lib one");

  json state = launcher->call("state")["result"];
  EXPECT_EQ(state["config"]["selected"], "Fake Pack");

  // The new instance runs in its own folder, where the pack's overrides went.
  ASSERT_EQ(launcher->call("addOffline", R"({"name":"Steve"})").count("error"), 0u);
  ASSERT_TRUE(launcher->call("launch", R"({"id":"Fake Pack"})")["result"].is_null());
  ASSERT_GE(events->waitForEvent("exit"), 0);
  ev = events->events();
  json exit = ev[static_cast<size_t>(find(ev, "exit"))]["data"];
  EXPECT_EQ(exit["code"], 0);
  EXPECT_EQ(exit["id"], "Fake Pack");

  // Its pack file is identified through the catalogue and has an update.
  json info =
      launcher->call("contentInfo", R"({"instance":"Fake Pack","kind":"resourcepack"})")["result"];
  EXPECT_EQ(info["offline"], false);
  ASSERT_EQ(info["items"].size(), 1u);
  EXPECT_EQ(info["items"][0]["title"], "Fake Lib");
  EXPECT_EQ(info["items"][0]["version"], "1.0");
  json updates =
      launcher->call("checkUpdates", R"({"instance":"Fake Pack","kind":"resourcepack"})");
  ASSERT_EQ(updates["result"].size(), 1u) << updates.dump();
  EXPECT_EQ(updates["result"][0]["to"], "2.0");
  // An empty files list applies everything the check found. The next test leaves the key out and
  // gets the same result.
  ASSERT_TRUE(launcher
                  ->call("applyUpdates",
                         R"({"instance":"Fake Pack","kind":"resourcepack","files":[]})")["result"]
                  .is_null());
  ASSERT_EQ(taskEnd("更新 1 项"), "done") << lastTaskError;
  EXPECT_EQ(dir.read(".minecraft/versions/Fake Pack/resourcepacks/lib-2.zip"), "lib two");
  EXPECT_FALSE(
      std::filesystem::exists(dir.file(".minecraft/versions/Fake Pack/resourcepacks/lib-1.zip")));
  // The check was used up.
  EXPECT_EQ(
      launcher->call("applyUpdates", R"({"instance":"Fake Pack","kind":"resourcepack"})")["error"],
      "没有可更新的内容，先检查一次更新");
}

// Takes an instance through update, undo, export and a second import, and checks that the 1.0 file
// and the override come through unchanged.
TEST_F(ContentE2E, AnUpdateIsUndoneAndThePackExportsAndImportsBack) {
  auto ok = upload("Fake Pack.mrpack", packBytes(), launcher->token());
  ASSERT_TRUE(ok);
  ASSERT_EQ(taskEnd("导入整合包 Fake Pack"), "done") << lastTaskError;
  const std::string inst = ".minecraft/versions/Fake Pack/";

  // applyUpdates works from the result of an earlier check, so this call is a required step and
  // not just an assertion.
  ASSERT_EQ(
      launcher->call("checkUpdates", R"({"instance":"Fake Pack","kind":"resourcepack"})")["result"]
          .size(),
      1u);
  // Marks the end of the event list before the update, so the search below starts with events that
  // came after this point.
  size_t before = events->events().size();
  ASSERT_TRUE(
      launcher->call("applyUpdates", R"({"instance":"Fake Pack","kind":"resourcepack"})")["result"]
          .is_null());
  ASSERT_EQ(taskEnd("更新 1 项"), "done") << lastTaskError;
  auto ev = events->events();
  int updated = find(ev, "updated", "", before);
  ASSERT_GE(updated, 0);
  // The event carries a bare file name inside the instance's backups folder, and undoUpdate takes
  // that same name back.
  std::string backup = ev[static_cast<size_t>(updated)]["data"]["backup"];
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(inst + "backups/" + backup)));
  EXPECT_EQ(dir.read(inst + "resourcepacks/lib-2.zip"), "lib two");

  EXPECT_EQ(
      launcher->call("undoUpdate", R"({"instance":"Fake Pack","backup":"../x.zip"})")["error"],
      "非法文件名");
  json undo{{"instance", "Fake Pack"}, {"backup", backup}};
  ASSERT_TRUE(launcher->call("undoUpdate", undo.dump())["result"].is_null());
  ASSERT_EQ(taskEnd("撤销更新"), "done") << lastTaskError;
  EXPECT_EQ(dir.read(inst + "resourcepacks/lib-1.zip"), "lib one");
  EXPECT_FALSE(std::filesystem::exists(dir.file(inst + "resourcepacks/lib-2.zip")));

  // The restored instance exported, and the export dropped on the page again.
  EXPECT_EQ(
      launcher->call("exportPack", R"({"instance":"Fake Pack","include":["../escape"]})")["error"],
      "非法路径：../escape");
  // The reply gives the target path right away, while the file is written by a task; it must not
  // be read before that task ends. The resource pack is not named in include, yet it is expected
  // in the imported copy.
  json exported =
      launcher->call("exportPack", R"({"instance":"Fake Pack","include":["fakegame.properties"]})");
  ASSERT_TRUE(exported["result"].is_string()) << exported.dump();
  std::string file = exported["result"];
  EXPECT_EQ(file, dir.file("exports/Fake Pack.mrpack"));
  ASSERT_EQ(taskEnd("导出整合包 Fake Pack"), "done") << lastTaskError;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  // A new file name gives a second instance, "Again", so the checks below cannot be met by files
  // left in "Fake Pack".
  ASSERT_EQ(upload("Again.mrpack", bytes, launcher->token())->status, 200);
  ASSERT_EQ(taskEnd("导入整合包 Again"), "done") << lastTaskError;
  EXPECT_EQ(dir.read(".minecraft/versions/Again/resourcepacks/lib-1.zip"), "lib one");
  EXPECT_EQ(dir.read(".minecraft/versions/Again/fakegame.properties"), "lines=3\n");
}

TEST_F(ContentE2E, BrokenAndBusyUploadsLeaveNothingBehind) {
  // The upload is still answered with 200, because the archive is opened later, in the task. The
  // upper-case extension is accepted but, unlike ".mrpack", stays in the task label.
  auto broken = upload("broken.MRPACK", "not a zip", launcher->token());
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(taskEnd("导入整合包 broken.MRPACK"), "error");
  EXPECT_TRUE(lastTaskError.starts_with("无法打开整合包：")) << lastTaskError;
  EXPECT_TRUE(tmpFiles().empty());

  // A slow catalogue keeps an install busy while a pack is dropped.
  up.fault("/v2/", fake::Fault{.latency = std::chrono::milliseconds(1500)});
  ASSERT_TRUE(
      launcher
          ->call("installProject", R"({"instance":"fake-1.20.1","project":"fake-lib"})")["result"]
          .is_null());
  // Sent while the install is still waiting on the catalogue. Unlike the broken pack, this one is
  // turned down in the reply itself, with no import task to wait for.
  auto busy = upload("p.mrpack", packBytes(), launcher->token());
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 400);
  EXPECT_EQ(json::parse(busy->body)["error"], "正在安装 资源，请稍候");
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_EQ(taskEnd("安装 资源"), "done") << lastTaskError;
  // The running install was not disturbed by the refused upload, and the slug resolved to the
  // newest version, 2.0.
  EXPECT_EQ(dir.read(".minecraft/versions/fake-1.20.1/resourcepacks/lib-2.zip"), "lib two");
}

TEST_F(ContentE2E, ContentMethodsCheckTheirInput) {
  // Written straight to disk, so these files have no catalogue entry; the listing has to come from
  // the folders themselves.
  dir.write(".minecraft/versions/fake-1.20.1/mods/a.jar", "a");
  dir.write(".minecraft/versions/fake-1.20.1/datapacks/d.zip", "d");
  auto call = [&](const std::string& m, const std::string& body) {
    return launcher->call(m, body);
  };
  // Nothing has been imported or selected in this test, so leaving out the instance has no
  // selection to fall back on.
  EXPECT_EQ(call("installProject", R"({"project":"fake-lib"})")["error"], "请先选择一个实例");
  EXPECT_EQ(call("contentInfo", R"({"instance":"fake-1.20.1","kind":"datapack"})")["error"],
            "未知类型");
  EXPECT_EQ(call("checkUpdates", R"({"instance":"nope","kind":"mod"})")["error"], "无效实例");
  // Data packs can be listed, although contentInfo above refuses the same kind.
  EXPECT_EQ(call("content", R"({"instance":"fake-1.20.1","kind":"datapack"})")["result"][0]["file"],
            "d.zip");
  // A kind without files gives null, not an empty array.
  EXPECT_TRUE(call("content", R"({"instance":"fake-1.20.1","kind":"shader"})")["result"].is_null());
  // A climb to the parent, an absolute path and an empty name, each tried on both methods that
  // change files.
  for (const char* bad : {"../x", "/etc/passwd", ""}) {
    json body{{"instance", "fake-1.20.1"}, {"kind", "mod"}, {"file", bad}};
    EXPECT_EQ(call("toggleContent", body.dump())["error"], "非法文件名") << bad;
    EXPECT_EQ(call("deleteContent", body.dump())["error"], "非法文件名") << bad;
  }
  EXPECT_TRUE(
      call("toggleContent", R"({"instance":"fake-1.20.1","kind":"mod","file":"a.jar"})")["result"]
          .is_null());
  // Disabling keeps the file in the list under a new name: a.jar becomes a.jar.disabled, as the
  // last assertion shows.
  EXPECT_EQ(call("content", R"({"instance":"fake-1.20.1","kind":"mod"})")["result"][0]["enabled"],
            false);

  json search = call("search", R"({"query":"lib","kind":"resourcepack"})");
  EXPECT_EQ(call("search", R"({"query":"lib"})")["result"]["total_hits"], 0);  // mods only
  ASSERT_EQ(search["result"]["hits"].size(), 1u) << search.dump();
  EXPECT_EQ(search["result"]["hits"][0]["project_id"], "LIB00001");

  // With the catalogue unreachable every file is still listed, marked offline.
  up.fault("/", fake::Fault{.closeConnection = true});
  // Has to come after the searches, which need a working catalogue. The failure shows up as a flag
  // in a normal result, not as an error.
  json info = call("contentInfo", R"({"instance":"fake-1.20.1","kind":"mod"})")["result"];
  EXPECT_EQ(info["offline"], true);
  ASSERT_EQ(info["items"].size(), 1u);
  EXPECT_EQ(info["items"][0]["file"], "a.jar.disabled");
}

}  // namespace
}  // namespace qv
