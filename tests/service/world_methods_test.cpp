// One pass through the API of saves, map tiles, servers and skins, over the
// service's loopback HTTP with fake outside services.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <regex>

#include "core/json_text.hpp"
#include "files/nbt.hpp"
#include "launch/game.hpp"
#include "media/test_images.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "servers/loopback_fakes.hpp"
#include "servers/protocol.hpp"
#include "service/app.hpp"
#include "service/method_seams.hpp"
#include "service/tile_slots.hpp"
#include "service/world_methods.hpp"
#include "skins/skins.hpp"
#include "support/event_stream.hpp"
#include "support/links.hpp"
#include "support/service_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_sockets.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using Answer = testing::ServedApp::Answer;

// Serves an App on loopback with its outside services replaced by an in-process fake, so calls
// take the real HTTP path and nothing leaves the machine. Replies arrive unwrapped: body holds the
// result on success and the error text on failure.
class WorldMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    // Each outside host maps to its own path prefix on the fake. A test plants a reply under that
    // prefix plus the rest of the original path, so /texture/s1 on the textures host is planted as
    // /textures/texture/s1.
    endpoints.emplace(json{{"https://sessionserver.mojang.com/", fake.url("/session/")},
                           {"https://api.mojang.com/", fake.url("/mojang/")},
                           {"https://api.minecraftservices.com/", fake.url("/services/")},
                           {"https://textures.minecraft.net/", fake.url("/textures/")}});

    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    app->store().Update([&](Config& c) { c.GameDir = dir.file("game"); });
    // The instance is isolated, so its saves, backups and server list lie in its version folder,
    // which run names, and not in the shared game folder.
    dir.write("game/versions/inst/inst.json", R"({"id":"inst","quillaven":{"isolated":true}})");
    run = dir.file("game/versions/inst");
    WorldSeams seams;
    // Records the path instead of opening a folder on the desktop. The call can come from a
    // background task, so the list is guarded by mu here and where a test reads it.
    seams.openPath = [this](const std::string& p) -> Status {
      std::lock_guard lock(mu);
      opened.push_back(p);
      return {};
    };
    app->useSeams(MethodSeams{seams, {}});
    ASSERT_TRUE(served.serve(*app));
    port = served.port;
    token = served.token;
  }
  void TearDown() override {
    // The redirection in endpoints outlives the app, so a request still under way during shutdown
    // cannot go to a real host.
    app.reset();  // ends the event stream too
    events.reset();
    endpoints.reset();
  }

  Answer call(const std::string& method, const json& params = json::object()) {
    return served.call(method, params);
  }
  httplib::Result get(const std::string& pathAndQuery) { return served.get(pathAndQuery); }

  testing::TempDir dir;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  fake::Upstream fake;
  std::optional<testing::ScopedEndpoints> endpoints;
  testing::ServedApp served;
  std::unique_ptr<App> app;
  std::unique_ptr<testing::EventStream> events;
  std::string run;
  int port = 0;
  std::string token;
  std::mutex mu;
  std::vector<std::string> opened;
};

TEST_F(WorldMethodsTest, SavesBackupMapAndTiles) {
  // Without a saves folder the answer is null, not an error and not an empty array.
  EXPECT_TRUE(call("worlds", {{"instance", "inst"}}).body.is_null());
  // The name inside level.dat differs from the folder name, so the listing below proves that
  // LevelName is shown, while the later calls address the save by its folder.
  dir.write(
      "game/versions/inst/saves/New World/level.dat",
      nbt::encode(nbt::Compound{{"Data", nbt::Compound{{"LevelName", std::string("新世界")}}}}));
  dir.write("game/versions/inst/saves/New World/icon.png", testing::pngOf(64, 64));
  auto worlds = call("worlds", {{"INSTANCE", "inst"}});
  ASSERT_EQ(worlds.status, 200);
  ASSERT_EQ(worlds.body.size(), 1u);
  EXPECT_EQ(worlds.body[0]["name"], "新世界");
  EXPECT_EQ(worlds.body[0]["cover"], 0);

  // The stream is open before the backup starts, because the 200 below only says that the job was
  // accepted; how it went arrives as events.
  events = std::make_unique<testing::EventStream>(port, token);
  ASSERT_TRUE(events->waitFor(": hi"));
  ASSERT_EQ(call("backupWorld", {{"instance", "inst"}, {"folder", "New World"}}).status, 200);
  int done = events->waitForEvent("fixed");
  ASSERT_GE(done, 0);
  std::string fixed = events->events()[done]["data"];
  // The backup is named after the folder, not the display name, and what follows the dash varies,
  // so only the start is compared.
  EXPECT_TRUE(fixed.starts_with("已备份到 backups/New World-")) << fixed;
  EXPECT_NE(events->text().find(R"("label":"备份 New World")"), std::string::npos);
  ASSERT_TRUE(events->waitFor(R"("state":"done")"));  // the folder is opened after "fixed"
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], run + "/backups");
  }

  auto icon = get("/api/worldicon?inst=inst&world=New%20World");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  // A name that is not allowed gives 400, while an allowed name with nothing behind it gives 404.
  EXPECT_EQ(get("/api/worldicon?inst=inst&world=..")->status, 400);
  EXPECT_EQ(get("/api/worldicon?inst=inst&world=nosuch")->status, 404);

  // The sample world is optional. Without it this block is skipped, and the checks after it must
  // hold whether or not the save "go" exists.
  if (!testing::fixturesDir().empty()) {
    // A copy: a link out of the run folder is no save.
    stdfs::copy(testing::fixturesDir() + "/worlds/worlds/1.18.1_go-mc", run + "/saves/go",
                stdfs::copy_options::recursive);
    auto info = call("mapInfo", {{"instance", "inst"}, {"folder", "go"}});
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(info.body["dims"]["overworld"].size(), 4u);
    auto tile = get("/api/maptile?inst=inst&world=go&dim=overworld&rx=0&rz=0");
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->status, 200);
    EXPECT_EQ(tile->get_header_value("Cache-Control"), "no-cache");
    EXPECT_TRUE(tile->body.starts_with("\x89PNG"));
    EXPECT_EQ(get("/api/maptile?inst=inst&world=go&dim=overworld&rx=9&rz=9")->status, 404);
  }
  // Coordinates must be whole numbers and both must be present. They are judged before the save is
  // opened, so these answers do not depend on the sample world.
  EXPECT_EQ(get("/api/maptile?inst=inst&world=go&dim=overworld&rx=1.5&rz=0")->body, "bad region");
  EXPECT_EQ(get("/api/maptile?inst=inst&world=go&dim=overworld&rz=0")->body, "bad region");
  EXPECT_EQ(get("/api/maptile?inst=inst&world=../x&rx=0&rz=0")->body, "非法存档名");
  EXPECT_EQ(get("/api/maptile?inst=inst&world=go&rx=0&rz=0&t=wrong")->status, 403);

  // The map setting is checked ahead of the save, which is why a folder that may be absent still
  // gets this message.
  app->store().Update([](Config& c) { c.HideMap = true; });
  EXPECT_EQ(call("mapInfo", {{"instance", "inst"}, {"folder", "go"}}).body,
            "世界地图预览已在设置里关闭");

  // Under saves, ".." would be the instance's own folder, so accepting it would delete the whole
  // instance.
  EXPECT_EQ(call("deleteWorld", {{"instance", "inst"}, {"folder", ".."}}).body, "非法存档名");
  ASSERT_EQ(call("deleteWorld", {{"instance", "inst"}, {"folder", "New World"}}).status, 200);
  EXPECT_FALSE(fs::exists(run + "/saves/New World"));
}

// Holds every tile render slot for the length of a test.
struct AllSlotsTaken {
  explicit AllSlotsTaken(TileSlots& of) : slots(of) {
    // acquire returns whether it got a slot, so held counts only those really taken; the test
    // compares it with kSlots before relying on it.
    for (int i = 0; i < TileSlots::kSlots; ++i) held += slots.acquire(Context::background());
  }
  ~AllSlotsTaken() { releaseOne(held); }
  // Never gives back more than is held. After one early release the destructor returns the
  // remaining kSlots - 1, so no slot is released twice.
  void releaseOne(int n = 1) {
    for (; n > 0 && held > 0; --n, --held) slots.release();
  }
  // A reference into the app, so this object must be gone before the app is. As a local of the
  // test it ends before TearDown runs.
  TileSlots& slots;
  int held = 0;
};

// A save folder planted as a link out of the run folder is no save to any
// method or endpoint: not listed, mapped, iconed, tiled, backed up or deleted.
TEST_F(WorldMethodsTest, SaveLinkedOutIsNoSave) {
  testing::TempDir outside;
  outside.write("W/level.dat", nbt::encode(nbt::Compound{{"Data", nbt::Compound{}}}));
  outside.write("W/icon.png", testing::pngOf(64, 64));
  // With an icon and a region file in place, an endpoint that followed the link would find
  // something to work on, so the refusals below come from the link and not from absent files.
  outside.write("W/region/r.0.0.mca", std::string(10000, '\0'));
  dir.mkdir("game/versions/inst/saves");
  QV_REQUIRE_SYMLINKS();
  ASSERT_TRUE(qv::testing::makeSymlink(outside.file("W"), run + "/saves/W"));

  EXPECT_TRUE(call("worlds", {{"instance", "inst"}}).body.is_null());
  EXPECT_EQ(call("mapInfo", {{"instance", "inst"}, {"folder", "W"}}).body, "非法存档名");
  EXPECT_EQ(call("deleteWorld", {{"instance", "inst"}, {"folder", "W"}}).body, "非法存档名");
  // 400 and not 404: the name itself is refused, as with "..", instead of being reported as
  // missing.
  EXPECT_EQ(get("/api/worldicon?inst=inst&world=W")->status, 400);
  EXPECT_EQ(get("/api/maptile?inst=inst&world=W&dim=overworld&rx=0&rz=0")->status, 400);
  events = std::make_unique<testing::EventStream>(port, token);
  ASSERT_TRUE(events->waitFor(": hi"));
  // The call is accepted like any other backup; the refusal shows up only in the task's final
  // event.
  ASSERT_EQ(call("backupWorld", {{"instance", "inst"}, {"folder", "W"}}).status, 200);
  ASSERT_TRUE(events->waitFor(R"("state":"error")"));
  EXPECT_FALSE(stdfs::exists(run + "/backups"));
  // Whatever the calls did with the link, the files it points to must still be there.
  EXPECT_TRUE(fs::isFile(outside.file("W/level.dat")));
}

TEST_F(WorldMethodsTest, TileRequestGivesUpWhenItsClientHasGone) {
  dir.write("game/versions/inst/saves/w/level.dat", "x");
  std::string query = "/api/maptile?inst=inst&world=w&dim=overworld&rx=0&rz=0";
  // With every slot taken, a tile request has to queue, which keeps it at a known point while its
  // client leaves.
  AllSlotsTaken slots(app->tileSlots());
  ASSERT_EQ(slots.held, TileSlots::kSlots);

  // A client that asks for a tile and leaves while it waits for a slot.
  int fd = testing::sock::socket(AF_INET, SOCK_STREAM);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A raw request has no helper to add the token, so it travels in the query as t.
  std::string request = "GET " + query + "&t=" + token +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // The flag keeps a send on a closed connection from raising a signal that would end the test
  // process; it shows as a short count instead.
  ASSERT_EQ(::send(fd, request.data(), static_cast<int>(request.size()), testing::sock::kNoSignal),
            static_cast<int>(request.size()));
  // Waiting for the exact number of queued requests replaces a sleep: the second client starts
  // only once the first is known to be in the queue.
  ASSERT_TRUE(app->tileSlots().awaitWaiting(1, 30s));

  // One that stays.
  auto staying = std::async(std::launch::async, [&] { return get(query); });
  ASSERT_TRUE(app->tileSlots().awaitWaiting(2, 30s));

  testing::sock::close(fd);
  ASSERT_TRUE(app->tileSlots().awaitWaiting(1, 30s))
      << "the request of the client that left still waits";
  // The count alone does not say who left the queue. That this request is still unanswered shows
  // it was the abandoned one that gave up.
  EXPECT_EQ(staying.wait_for(200ms), std::future_status::timeout);

  // The freed slot goes to the client that stayed; the save has no region
  // there, so its answer is the render's error.
  slots.releaseOne();
  auto answer = staying.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(app->tileSlots().waiting(), 0);
  // Nobody kept a slot: the one given back is free again.
  auto [ended, end] = Context::background().withCancel();
  end();
  // The context has already ended, so acquire cannot wait and succeeds only if a slot is free
  // right now. The helper still holds kSlots - 1, so exactly one should be.
  EXPECT_TRUE(app->tileSlots().acquire(ended)) << "a free slot is taken even without a wait";
  app->tileSlots().release();
}

TEST_F(WorldMethodsTest, ServersAddPingRemove) {
  // A missing server list reads as an empty array, unlike the list of worlds, which is null in
  // that case.
  EXPECT_EQ(call("servers", {{"instance", "inst"}}).body, json::array());
  ASSERT_EQ(
      call("addServer", {{"instance", "inst"}, {"name", "本地"}, {"ip", "127.0.0.1:25570"}}).status,
      200);
  auto list = call("servers", {{"instance", "inst"}});
  EXPECT_EQ(list.body.dump(), R"([{"name":"本地","ip":"127.0.0.1:25570"}])");
  EXPECT_EQ(call("pingServer", {{"addr", "bad host"}}).body, "服务器地址不正确");

  // This variable hides the type of the same name for the rest of the test. json::array() below
  // still works, because a name before :: is looked up only among types and namespaces.
  std::string json =
      R"({"version":{"name":"1.21","protocol":767},"players":{"max":20,"online":3},"description":"hi"})";
  std::string payload;
  // A string in this protocol is its byte length as a VarInt followed by the text, so the length
  // is written first and the JSON appended when the packet is built.
  writeVarInt(payload, static_cast<int32_t>(json.size()));
  testing::RawTcpServer server(packet(0, payload + json), true);
  auto st = call("pingServer", {{"addr", "127.0.0.1:" + std::to_string(server.port())}});
  ASSERT_EQ(st.status, 200);
  EXPECT_EQ(st.body["online"], true);
  EXPECT_EQ(st.body["version"], "1.21");
  // The number of players online, 3, and not the maximum of 20.
  EXPECT_EQ(st.body["players"], 3);

  ASSERT_EQ(call("removeServer", {{"instance", "inst"}, {"ip", "127.0.0.1:25570"}}).status, 200);
  EXPECT_EQ(call("servers", {{"instance", "inst"}}).body, json::array());
  // A file cut off after its start must give an error. Read as an empty list it would look like no
  // servers, and the next addition could overwrite it.
  dir.write("game/versions/inst/servers.dat", "\x0a\x00");
  EXPECT_TRUE(call("servers", {{"instance", "inst"}})
                  .body.get<std::string>()
                  .starts_with("读取服务器列表失败："));
}

TEST_F(WorldMethodsTest, SkinsImportUploadAndShow) {
  std::string skin = testing::pngOf(64, 64);
  fake.put("/textures/texture/s1", skin);
  // A profile carries this object as base64 text in a property. Its link says http while the
  // redirected prefix is https, so the download has to switch to https to reach the fake.
  json textures{{"textures",
                 {{"SKIN",
                   {{"url", "http://textures.minecraft.net/texture/s1"},
                    {"metadata", {{"model", "slim"}}}}}}}};
  // An import takes three steps, each planted on the fake: the name gives an id, the id gives the
  // profile, and the profile gives the address of the image.
  fake.put("/services/minecraft/profile/lookup/name/Alex_1",
           R"({"id":"aaaabbbbccccddddeeeeffff00001111","name":"Alex_1"})");
  fake.put("/session/session/minecraft/profile/aaaabbbbccccddddeeeeffff00001111",
           json{{"id", "x"},
                {"properties",
                 {{{"name", "textures"}, {"value", crypto::base64Encode(textures.dump())}}}}}
               .dump());
  std::atomic<int> uploads = 0;  // counted on the fake's thread
  fake.handle("/services/minecraft/profile/skins", [&](const fake::Request&) {
    ++uploads;
    return fake::Reply{200, {}, "{}"};
  });

  auto added = call("addOffline", {{"name", "Steve"}});
  ASSERT_EQ(added.status, 200);
  std::string id = added.body["id"];

  auto def = get("/api/skin?id=" + id);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->get_header_value("X-Skin-Source"), "default");
  EXPECT_EQ(def->get_header_value("X-Skin-Model"), "classic");
  EXPECT_TRUE(def->body.starts_with("\x89PNG"));
  EXPECT_EQ(get("/api/skin?id=")->get_header_value("X-Skin-Source"), "default");

  // The blanks are dropped for the lookup, since only Alex_1 is planted, yet the record's from
  // field keeps the name as it was typed.
  ASSERT_EQ(call("skinImport", {{"id", id}, {"player", " Alex_1 "}}).status, 200);
  auto info = call("skinInfo", {{"id", id}});
  EXPECT_EQ(info.body.dump(), R"({"model":"slim","source":"custom","from":" Alex_1 "})");
  EXPECT_EQ(call("skinInfo", {{"id", "nobody"}}).body, "账户不存在");
  // Changing the model must leave the image alone; the bytes served afterwards still equal the
  // imported ones.
  ASSERT_EQ(call("skinModel", {{"id", id}, {"model", "classic"}}).status, 200);
  auto shown = get("/api/skin?id=" + id);
  EXPECT_EQ(shown->get_header_value("X-Skin-Source"), "custom");
  EXPECT_EQ(shown->body, skin);

  httplib::Client cli("127.0.0.1", port);
  // The 64 by 32 size is the older skin layout and is accepted as well. The account is an offline
  // one, so had official=true counted as set, this would be refused like the next upload.
  auto up =
      cli.Post(("/api/skinupload?t=" + token + "&id=" + id + "&model=slim&official=true").c_str(),
               testing::pngOf(64, 32), "image/png");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->status, 200);
  EXPECT_EQ(up->body, "{\"result\":null}\n");
  EXPECT_EQ(uploads.load(), 0);  // "true" is not "1"
  auto offlineUp = cli.Post(("/api/skinupload?t=" + token + "&id=" + id + "&official=1").c_str(),
                            testing::pngOf(64, 32), "image/png");
  EXPECT_EQ(offlineUp->status, 400);
  EXPECT_EQ(parseJSON(offlineUp->body)["error"], "只有微软正版账户可以上传皮肤");
  auto noAccount =
      cli.Post(("/api/skinupload?t=" + token + "&id=ghost").c_str(), skin, "image/png");
  EXPECT_EQ(noAccount->status, 400);
  EXPECT_EQ(parseJSON(noAccount->body)["error"], "账户不存在");
  EXPECT_EQ(get("/api/skinupload?id=" + id)->status, 403);

  // The fields are filled by position: ID, Name, Type, Token. The type decides whether an official
  // upload is allowed, and the token is present so that it can go ahead.
  Account msa{"aaaabbbbccccddddeeeeffff00001111", "Alex_1", "msa", "tok"};
  app->accounts().Put(msa);
  auto official =
      cli.Post(("/api/skinupload?t=" + token + "&id=" + msa.ID + "&model=slim&official=1").c_str(),
               skin, "image/png");
  EXPECT_EQ(official->status, 200);
  EXPECT_EQ(uploads.load(), 1);
  // An official upload goes to the service alone and leaves no local custom skin for the account.
  EXPECT_FALSE(fs::exists(CustomSkinPath(app->DataDir(), msa.ID)));
  ASSERT_EQ(call("skinReset", {{"id", id}}).status, 200);
  EXPECT_EQ(get("/api/skin?id=" + id)->get_header_value("X-Skin-Source"), "default");
}

TEST_F(WorldMethodsTest, ChangesWaitUntilTheGameHasEnded) {
  dir.write("game/versions/inst/saves/w/level.dat", "x");
  ASSERT_EQ(call("addServer", {{"instance", "inst"}, {"ip", "a.example"}}).status, 200);
  std::string list = dir.read("game/versions/inst/servers.dat");
  // The game object is only registered, never started; having it set for this instance is enough
  // to hold changes back.
  app->setGame(std::make_shared<Game>("inst", run));
  EXPECT_EQ(call("deleteWorld", {{"instance", "inst"}, {"folder", "w"}}).body,
            "游戏正在运行，先退出游戏再删除存档");
  EXPECT_EQ(call("addServer", {{"instance", "inst"}, {"ip", "b.example"}}).body,
            "游戏正在运行时修改会被游戏覆盖，先退出游戏");
  EXPECT_EQ(call("removeServer", {{"instance", "inst"}, {"ip", "a.example"}}).body,
            "游戏正在运行时修改会被游戏覆盖，先退出游戏");
  EXPECT_TRUE(fs::exists(run + "/saves/w/level.dat"));
  // The refused calls must leave the list byte for byte as it was, not merely still readable.
  EXPECT_EQ(dir.read("game/versions/inst/servers.dat"), list);
  // Another instance's game does not hold this one back.
  app->setGame(std::make_shared<Game>("other", run));
  EXPECT_EQ(call("deleteWorld", {{"instance", "inst"}, {"folder", "w"}}).status, 200);
  app->setGame(nullptr);
}

}  // namespace
}  // namespace qv
