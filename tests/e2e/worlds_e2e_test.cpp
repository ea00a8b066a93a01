// Saves, map tiles, the server list and skins through the page's interface,
// against the real binary: every outside host points at loopback fakes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "launcher_fixture.hpp"
#include "platform/crypto.hpp"
#include "servers/loopback_fakes.hpp"
#include "servers/protocol.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;
using qv::testing::json;

// Fixture for the tests below: the launcher runs headless over a data folder with one version
// called inst, and the hosts that skins come from lead to the fake upstream. Tests speak to it in
// two ways: JSON calls through call(), and plain GETs through get() for pictures.
class WorldsE2E : public qv::testing::LauncherTest {
 protected:
  void SetUp() override {
    // The base class sets up first, because the lines below use what it provides. Starting the
    // launcher comes last, so that the rewrite rules and the version document are already on disk
    // when the process begins.
    LauncherTest::SetUp();
    // The profile, session and texture hosts lead to the fake's skin services.
    writeEndpoints({{"https://sessionserver.mojang.com/", up.url("/session/")},
                    {"https://api.mojang.com/", up.url("/mojang/")},
                    {"https://api.minecraftservices.com/", up.url("/services/")},
                    {"https://textures.minecraft.net/", up.url("/textures/")}});
    // With isolated set, the tests expect saves and backups below the version's own folder, the
    // one run() returns, and not directly below .minecraft.
    dir.write(".minecraft/versions/inst/inst.json",
              R"({"id":"inst","quillaven":{"isolated":true}})");
    startLauncher();
  }

  std::string run() const { return dir.file(".minecraft/versions/inst"); }

  // Returns the whole envelope, so a caller picks "result" or "error" itself.
  json call(const std::string& method, const json& params) {
    return launcher->call(method, params.dump());
  }

  // The token is appended with "&t=", so the path must already carry a query: "/api/skin?id="
  // becomes "/api/skin?id=&t=" and the token. The result is false when no response arrived, so
  // test it before reading through it.
  httplib::Result get(const std::string& pathAndQuery) {
    httplib::Client cli("127.0.0.1", launcher->port());
    cli.set_read_timeout(60, 0);
    return cli.Get((pathAndQuery + "&t=" + launcher->token()).c_str());
  }

  // Waits for the task with this label to end; returns its final state.
  std::string taskEnd(const std::string& label) {
    // skip is the index of the first event not looked at yet; a match at 4 moves it to 5. It
    // starts at 0 on every call, so events that came before the call count too, and a label used
    // twice in one test would give the end of its first run.
    for (size_t skip = 0;;) {
      int at = events->waitForEvent("task", skip);
      // A negative index means no further task event came. The word returned differs from the
      // "done" a test expects, so the failure message shows the reason.
      if (at < 0) return "timeout";
      json data = events->events()[static_cast<size_t>(at)]["data"];
      skip = static_cast<size_t>(at) + 1;
      if (data["label"] == label && data["state"] != "start") return data["state"];
    }
  }
};

// Follows one sample save through listing, backup, map data, tiles and icon. It needs the
// fixtures, since the save is copied from them.
TEST_F(WorldsE2E, SaveListedBackedUpAndMapped) {
  QV_REQUIRE_FIXTURES();
  EXPECT_TRUE(call("worlds", {{"instance", "inst"}})["result"].is_null());
  // A copy: the backup and the map must not touch the shared sample.
  stdfs::create_directories(run() + "/saves");
  // The copy is named go, which says nothing about the version, so the 1.18.1 expected below has
  // to come from the save's contents.
  stdfs::copy(testing::fixturesDir() + "/worlds/worlds/1.18.1_go-mc", run() + "/saves/go",
              stdfs::copy_options::recursive);

  json worlds = call("worlds", {{"instance", "inst"}})["result"];
  ASSERT_EQ(worlds.size(), 1u) << worlds.dump();
  EXPECT_EQ(worlds[0]["folder"], "go");
  EXPECT_EQ(worlds[0]["version"], "1.18.1");
  EXPECT_EQ(worlds[0]["cover"], 0);
  EXPECT_GT(worlds[0]["size"].get<int64_t>(), 0);

  ASSERT_TRUE(call("backupWorld", {{"instance", "inst"}, {"folder", "go"}})["result"].is_null());
  // The backup runs as a task of its own, so its end must be awaited before the zip is looked for.
  // The label holds the folder name from the call.
  ASSERT_EQ(taskEnd("备份 go"), "done");
  // Kept in a variable so that begin(), end() and the iterator found all belong to the same
  // container.
  auto ev = events->events();
  auto fixed = std::find_if(ev.begin(), ev.end(), [](auto& e) { return e["type"] == "fixed"; });
  ASSERT_NE(fixed, ev.end());
  // The event's text is a fixed prefix followed by a path relative to the instance folder. size()
  // and substr() both count bytes, so the Chinese prefix is cut exactly: four characters of three
  // bytes and a space make 13.
  std::string zip = (*fixed)["data"].get<std::string>().substr(std::string("已备份到 ").size());
  EXPECT_TRUE(zip.starts_with("backups/go-") && zip.ends_with(".zip")) << zip;
  // A zip without entries takes 22 bytes, so this bound tells an archive with contents from an
  // empty one.
  EXPECT_GT(stdfs::file_size(run() + "/" + zip), 1000u);
  std::string opened = openedWith(run() + "/backups");
  EXPECT_NE(opened.find(run() + "/backups"), std::string::npos) << opened;

  json info = call("mapInfo", {{"instance", "inst"}, {"folder", "go"}})["result"];
  EXPECT_EQ(info["dims"]["overworld"].size(), 4u) << info.dump();
  EXPECT_EQ(info["version"], "1.18.1");
  EXPECT_EQ(info["legacy"], false);

  // Region 0,0 exists in the sample and 40,40 does not, which gives the 200 here and the 404
  // below.
  auto tile = get("/api/maptile?inst=inst&world=go&dim=overworld&rx=0&rz=0");
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->status, 200);
  EXPECT_EQ(tile->get_header_value("Content-Type"), "image/png");
  // The hex escape ends at P, which is no hex digit, so this compares the four bytes that open a
  // PNG.
  EXPECT_TRUE(tile->body.starts_with("\x89PNG"));
  auto missing = get("/api/maptile?inst=inst&world=go&dim=overworld&rx=40&rz=40");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A coordinate that is no number gets its own message, apart from the 404 for a well-formed
  // region without a tile.
  EXPECT_EQ(get("/api/maptile?inst=inst&world=go&dim=overworld&rx=0&rz=x")->body, "bad region");
  auto icon = get("/api/worldicon?inst=inst&world=go");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_TRUE(icon->body.starts_with("\x89PNG"));
}

// Keeps two servers in the list, so that removing one can be seen to leave the other, and pings
// the one that a loopback socket answers for.
TEST_F(WorldsE2E, ServersAddedPingedRemoved) {
  EXPECT_EQ(call("servers", {{"instance", "inst"}})["result"], json::array());
  std::string statusJson =
      R"({"version":{"name":"1.21","protocol":767},"players":{"max":20,"online":3},"description":{"text":"§a你好"}})";
  std::string payload;
  // The status reply is the text's length as a VarInt and then the text. The length is in bytes,
  // as size() gives it: here § takes two bytes and 你好 six.
  writeVarInt(payload, static_cast<int32_t>(statusJson.size()));
  testing::RawTcpServer server(packet(0, payload + statusJson), true);
  std::string addr = "127.0.0.1:" + std::to_string(server.port());

  ASSERT_TRUE(call("addServer", {{"instance", "inst"}, {"name", "本地"}, {"ip", addr}})["result"]
                  .is_null());
  ASSERT_TRUE(
      call("addServer", {{"instance", "inst"}, {"name", "b"}, {"ip", "b.example"}})["result"]
          .is_null());
  json list = call("servers", {{"instance", "inst"}})["result"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["name"], "本地");
  EXPECT_EQ(list[0]["ip"], addr);

  // The ping takes just an address, no instance. The expected values are those of statusJson, with
  // the § colour code still in the motd.
  json st = call("pingServer", {{"addr", addr}})["result"];
  EXPECT_EQ(st["online"], true) << st.dump();
  EXPECT_EQ(st["version"], "1.21");
  EXPECT_EQ(st["players"], 3);
  EXPECT_EQ(st["max"], 20);
  EXPECT_EQ(st["motd"], "§a你好");
  // A malformed address comes back as an error of the call, not as a status with online set to
  // false.
  EXPECT_EQ(call("pingServer", {{"addr", "not a host"}})["error"], "服务器地址不正确");

  ASSERT_TRUE(call("removeServer", {{"instance", "inst"}, {"ip", addr}})["result"].is_null());
  list = call("servers", {{"instance", "inst"}})["result"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["ip"], "b.example");
}

// Takes an offline account from the default skin through import, model change and a refused upload
// back to the default.
TEST_F(WorldsE2E, SkinImportedShownAndReset) {
  // Any 64 × 64 PNG the launcher accepts: its own default skin.
  auto def = get("/api/skin?id=");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->get_header_value("X-Skin-Source"), "default");
  std::string skin = def->body;
  ASSERT_TRUE(skin.starts_with("\x89PNG"));

  // The served texture has the same bytes as the default skin, so comparing pictures cannot prove
  // the import; the X-Skin-Source header does.
  up.put("/textures/texture/s1", skin);
  json textures{{"textures",
                 {{"SKIN",
                   {{"url", "http://textures.minecraft.net/texture/s1"},
                    {"metadata", {{"model", "slim"}}}}}}}};
  // The import goes from name to id, from id to the profile whose base64 property holds the
  // texture's url, and from there to the picture. The id must be the same in this answer and in
  // the session path below.
  up.put("/services/minecraft/profile/lookup/name/Alex_1",
         R"({"id":"aaaabbbbccccddddeeeeffff00001111","name":"Alex_1"})");
  // The first /session/ is the fake's prefix from SetUp; the second belongs to the path on the
  // real host.
  up.put("/session/session/minecraft/profile/aaaabbbbccccddddeeeeffff00001111",
         json{{"id", "aaaabbbbccccddddeeeeffff00001111"},
              {"properties",
               {{{"name", "textures"}, {"value", crypto::base64Encode(textures.dump())}}}}}
             .dump());

  json added = call("addOffline", {{"name", "Steve"}});
  ASSERT_TRUE(added.contains("result")) << added.dump();
  std::string id = added["result"]["id"];
  EXPECT_EQ(call("skinInfo", {{"id", id}})["result"]["source"], "default");
  // No answer was put up for this name, so the lookup finds nothing and the call must report an
  // error.
  EXPECT_EQ(call("skinImport", {{"id", id}, {"player", "Nobody_9"}})["error"].is_string(), true);

  ASSERT_TRUE(call("skinImport", {{"id", id}, {"player", "Alex_1"}})["result"].is_null());
  json meta = call("skinInfo", {{"id", id}})["result"];
  // json is the ordered variant here, so comparing the dumped text also fixes the order of the
  // members.
  EXPECT_EQ(meta.dump(), R"({"model":"slim","source":"custom","from":"Alex_1"})");
  auto shown = get("/api/skin?id=" + id);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->get_header_value("X-Skin-Source"), "custom");
  EXPECT_EQ(shown->get_header_value("X-Skin-Model"), "slim");
  EXPECT_EQ(shown->body, skin);

  ASSERT_TRUE(call("skinModel", {{"id", id}, {"model", "classic"}})["result"].is_null());
  EXPECT_EQ(get("/api/skin?id=" + id)->get_header_value("X-Skin-Model"), "classic");

  // An offline account keeps the picture locally but cannot upload it.
  httplib::Client cli("127.0.0.1", launcher->port());
  // The picture travels as the raw request body, so this bypasses call() and puts the token into
  // the query by hand. official=1 asks for the upload that an offline account is refused.
  auto up1 = cli.Post(
      ("/api/skinupload?t=" + launcher->token() + "&id=" + id + "&model=slim&official=1").c_str(),
      skin, "image/png");
  ASSERT_TRUE(up1);
  EXPECT_EQ(up1->status, 400);
  EXPECT_EQ(json::parse(up1->body)["error"], "只有微软正版账户可以上传皮肤");

  ASSERT_TRUE(call("skinReset", {{"id", id}})["result"].is_null());
  EXPECT_EQ(get("/api/skin?id=" + id)->get_header_value("X-Skin-Source"), "default");
}

}  // namespace
}  // namespace qv
