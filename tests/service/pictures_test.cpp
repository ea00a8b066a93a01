// The picture methods and endpoints through the real service on loopback,
// with a fake Modrinth CDN that counts its requests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <utime.h>

#include <filesystem>
#include <regex>

#include "core/json_text.hpp"
#include "downloads/sources.hpp"
#include "media/image_proxy.hpp"
#include "platform/crypto.hpp"
#include "platform/url_rewrite.hpp"
#include "service/app.hpp"
#include "service/pictures.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"
#include "upstream.hpp"

namespace qv {
namespace {

using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// Runs the picture endpoints of a real App over HTTP on loopback and its picture methods straight
// through the route table. SetUp points three Modrinth-related hosts at path prefixes of the fake
// CDN, writes the config, starts serving and keeps the port and token. Requests go through get and
// post, methods through call; both work on the same data and game folders under the temporary
// folder, so tests can plant files there and look for what was cached. TearDown clears the
// rewrite.
class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cdn.start());
    http::setEndpointRewrite(*http::UrlRewrite::parse(json{
        {"https://cdn.modrinth.com/", cdn.url("/cdn/")},
        {"https://mod.mcimirror.top/", cdn.url("/mirror/")},
        {"https://media.modrinth.com/",
         cdn.url("/media/")}}.dump()));
    // The path is spliced into the JSON unescaped, so it must hold no quote or backslash.
    // Instances then live in game/versions/<name> below the temporary folder.
    dir.write("data/config.json",
              R"({"source":"official","gameDir":")" + dir.file("game") + R"("})");
    app = App::New(dir.file("data"), dir.path(), App::Startup::Skip);
    // Port 0 lets the system pick a free port, so parallel runs don't collide; the chosen number
    // is read back after the last colon of the returned URL.
    auto url = app->Serve("127.0.0.1:0");
    ASSERT_TRUE(url);
    port = std::stoi(url->substr(url->rfind(':') + 1));
    q = "t=" + app->token();
  }
  void TearDown() override { http::setEndpointRewrite({}); }

  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client cli("127.0.0.1", port);
    return cli.Get(path, headers);
  }
  httplib::Result post(const std::string& path, const std::string& body) {
    httplib::Client cli("127.0.0.1", port);
    return cli.Post(path, body, "application/octet-stream");
  }
  // A failure is folded into {"error": text}, so one comparison covers both outcomes. A method
  // that returns nothing compares equal to nullptr.
  json call(const std::string& method, const json& params) {
    auto r = (*app->route(method))(Context::background(), params.dump());
    return r ? *r : json{{"error", r.error().text()}};
  }
  // The whole address is encoded as one value; otherwise its own reserved characters could be read
  // as part of the outer query.
  static std::string img(const std::string& u) {
    return "/api/img?u=" + httplib::detail::encode_query_param(u);
  }

  // Members are destroyed from the bottom up: the service goes first, then the CDN it fetches
  // from, and last the folder both the config path and the data lie in.
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
  fake::Upstream cdn;
  std::unique_ptr<App> app;
  int port = 0;
  std::string q;
};

TEST_F(PicturesTest, ImageProxyFetchesOnceThenAnswersFromTheCache) {
  const std::string png = testing::pngOf(32, 32);
  cdn.put("/cdn/data/abc/icon.png", png);
  const std::string u = "https://cdn.modrinth.com/data/abc/icon.png";

  // Without the token the request is refused before any fetch: the hit count below is still 1
  // after the first accepted round.
  EXPECT_EQ(get(img(u))->status, 403);
  for (int round = 0; round < 2; ++round) {
    auto r = get(img(u) + "&" + q);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, png);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=604800");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    // The first round fetches and the second must not, so the count stays at 1 in both.
    EXPECT_EQ(cdn.hits("/cdn/data/abc/icon.png"), 1) << "round " << round;
  }
  // The cache file is named by the SHA-1 of the address the page asked for, not of the rewritten
  // loopback one.
  EXPECT_TRUE(std::filesystem::exists(dir.file("data/cache/img/" + crypto::sha1Hex(u))));

  // The name decides for SVG whatever the bytes; otherwise the bytes decide.
  cdn.put("/media/x.svg.bin", png);
  // The .svg sits in the middle of this name and the bytes are a PNG, yet the type is SVG.
  auto svg = get(img("https://media.modrinth.com/x.svg.bin") + "&" + q);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  cdn.put("/cdn/named.png", "<html><script>alert(1)</script>");
  EXPECT_EQ(
      get(img("https://cdn.modrinth.com/named.png") + "&" + q)->get_header_value("Content-Type"),
      "text/html");
}

TEST_F(PicturesTest, ImageProxyRefusesOtherURLsAndReportsFetchFailures) {
  for (const char* u : {"http://cdn.modrinth.com/a.png", "https://cdn.modrinth.com.evil.net/a.png",
                        "https://cdn.modrinth.com@127.0.0.1/a.png", "not a url", ""}) {
    auto r = get(img(u) + "&" + q);
    EXPECT_EQ(r->status, 400) << u;
    EXPECT_EQ(r->body, "bad url\n") << u;
  }
  EXPECT_EQ(cdn.totalHits(), 0);

  // The fake has nothing at this path and answers 404; the proxy turns that into its own 502 and
  // names the upstream status in the body.
  auto missing = get(img("https://cdn.modrinth.com/gone.png") + "&" + q);
  EXPECT_EQ(missing->status, 502);
  EXPECT_NE(missing->body.find("404"), std::string::npos) << missing->body;
  // Neither a refused address nor a failed fetch may create even the cache folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("data/cache/img")));
}

// The allow rule holds on every redirect, and an answer past the cap is
// aborted as it arrives: nothing of either is served or cached.
TEST_F(PicturesTest, ImageProxyRefusesRedirectsOutOfTheRuleAndEndlessAnswers) {
  cdn.put("/secret", testing::pngOf(8, 8));
  cdn.redirect("/cdn/hop.png", cdn.url("/secret"));
  // The same target with an https scheme, so that a check of the scheme alone would not be enough
  // to stop the redirect.
  cdn.redirect("/cdn/hop-https.png", "https://127.0.0.1:" + std::to_string(cdn.port()) + "/secret");
  cdn.fault("/cdn/endless.png", {.endless = true});
  // The mirror's path gets the same fault, so an answer from there, should one be asked for,
  // cannot end either.
  cdn.fault("/mirror/endless.png", {.endless = true});
  // One byte more than 16 MiB, 16777217 in all, so a cap even slightly higher would fail here.
  cdn.putGenerated("/cdn/huge.png", (16 << 20) + 1);
  for (const char* name : {"hop.png", "hop-https.png", "endless.png", "huge.png"}) {
    std::string u = "https://cdn.modrinth.com/" + std::string(name);
    auto r = get(img(u) + "&" + q);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 502) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/cache/img/" + crypto::sha1Hex(u)))) << name;
  }
  // The redirect was never followed; dropping the answer after fetching it would show up as a hit.
  EXPECT_EQ(cdn.hits("/secret"), 0);
}

// The steps share the one cover of instance a, so their order matters: upload, refused upload,
// read, reset.
TEST_F(PicturesTest, CoverUploadServeAndKindRules) {
  const std::string png = testing::pngOf(20, 20);
  auto up = post("/api/coverupload?kind=inst&inst=a&" + q, png);
  EXPECT_EQ(up->status, 200);
  EXPECT_EQ(up->body, "{\"result\":null}\n");
  EXPECT_EQ(up->get_header_value("Content-Type"), "application/json");

  auto bmp = post("/api/coverupload?kind=inst&inst=a&" + q, "BM\x3A\0\0\0 not accepted");
  EXPECT_EQ(bmp->status, 400);
  EXPECT_EQ(parseJSON(bmp->body)["error"], "请选择 PNG、JPG、GIF 或 WebP 图片");

  // The upload named no world, yet the cover is found: for kind inst the world parameter plays no
  // part.
  auto c = get("/api/cover?kind=inst&inst=a&world=ignored&" + q);
  ASSERT_EQ(c->status, 200);
  EXPECT_EQ(c->body, png);  // the old cover survived the refused upload
  EXPECT_EQ(c->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(c->get_header_value("Cache-Control"), "max-age=31536000");

  // A world cover without a world name and an unknown kind get their own messages, while a
  // well-formed request for a cover that doesn't exist is a plain 404.
  EXPECT_EQ(get("/api/cover?kind=world&inst=a&" + q)->body, "缺少存档\n");
  EXPECT_EQ(get("/api/cover?kind=server&inst=a&" + q)->body, "未知类型\n");
  EXPECT_EQ(get("/api/cover?kind=world&inst=a&world=w&" + q)->status, 404);
  EXPECT_EQ(parseJSON(post("/api/coverupload?kind=world&inst=a&" + q, png)->body)["error"],
            "缺少存档");
  // Uploading takes a POST and the token; lacking either one gives 403.
  EXPECT_EQ(get("/api/coverupload?kind=inst&inst=a&" + q)->status, 403);
  EXPECT_EQ(post("/api/coverupload?kind=inst&inst=a", png)->status, 403);

  EXPECT_EQ(call("coverReset", {{"kind", "world"}, {"instance", "a"}}),
            (json{{"error", "缺少存档"}}));
  EXPECT_EQ(call("coverReset", {{"kind", "server"}, {"instance", "a"}}),
            (json{{"error", "未知类型"}}));
  EXPECT_EQ(call("coverReset", {{"kind", "inst"}, {"instance", "a"}}), nullptr);
  EXPECT_EQ(get("/api/cover?kind=inst&inst=a&" + q)->status, 404);
}

TEST_F(PicturesTest, ScreenshotsListServeAndBecomeCovers) {
  const std::string shot = testing::pngOf(40, 30);
  dir.write("game/versions/a/screenshots/2024-01-01_10.00.00.png", shot);
  dir.write("secret.png", "outside");
  std::string file = dir.file("game/versions/a/screenshots/2024-01-01_10.00.00.png");
  // A fixed modification time makes the listing and the date headers exact: 1700000000 is Tue, 14
  // Nov 2023 22:13:20 GMT.
  utimbuf times{1700000000, 1700000000};
  ::utime(file.c_str(), &times);

  json list = call("screenshots", {{"instance", "a"}});
  EXPECT_EQ(list, (json::array({{{"file", "2024-01-01_10.00.00.png"}, {"time", 1700000000}}})));
  EXPECT_EQ(call("screenshots", {{"instance", "../.."}}), (json{{"error", "无效实例"}}));

  std::string path = "/api/shot?inst=a&file=2024-01-01_10.00.00.png&" + q;
  auto r = get(path);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, shot);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=3600");
  EXPECT_EQ(r->get_header_value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  // The file's own date means unchanged, 304; a date one second earlier means the file is newer,
  // so it is sent whole.
  EXPECT_EQ(get(path, {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}})->status, 304);
  EXPECT_EQ(get(path, {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}})->status, 200);
  // Range ends are inclusive: bytes 1 to 3 are three bytes, hence substr(1, 3).
  auto part = get(path, {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, shot.substr(1, 3));
  // If-Range: the range only while the validator is the file's own date;
  // otherwise the whole file, never a piece of another version.
  const std::pair<const char*, int> ifRanges[] = {{"Tue, 14 Nov 2023 22:13:20 GMT", 206},
                                                  {"Tue, 14 Nov 2023 22:13:19 GMT", 200},
                                                  {"\"a-tag\"", 200},
                                                  {"W/\"a-tag\"", 200},
                                                  {"not a date", 200}};
  for (const auto& [validator, status] : ifRanges) {
    auto answer = get(path, {{"Range", "bytes=1-3"}, {"If-Range", validator}});
    EXPECT_EQ(answer->status, status) << validator;
    EXPECT_EQ(answer->body, status == 206 ? shot.substr(1, 3) : shot) << validator;
  }
  // A date within the current second is weak: the file may change again within it.
  const char* date = "Tue, 14 Nov 2023 22:13:20 GMT";  // 1700000000
  // Both pairs cross into the next second, so the boundary alone doesn't decide: 0.2 s after the
  // change the date is still weak, 1.1 s after it holds.
  EXPECT_FALSE(ifRangeHolds(date, 1700000000'900000000, 1700000001'100000000));
  EXPECT_TRUE(ifRangeHolds(date, 1700000000'200000000, 1700000001'300000000));

  const std::string bads[] = {"../../../secret.png", "%2e%2e%2fsecret.png", dir.file("secret.png"),
                              "a.png%00.png", "..%5csecret.png"};
  for (const std::string& bad : bads) {
    // Just the absolute path is encoded here. The others go out as written, since encoding them
    // again would turn %2e into %252e and the server would no longer see the dots, the backslash
    // or the NUL.
    auto b = get("/api/shot?inst=a&file=" +
                 (bad.starts_with("/") ? httplib::detail::encode_query_param(bad) : bad) + "&" + q);
    EXPECT_EQ(b->status, 400) << bad;
    EXPECT_EQ(b->body, "非法文件名\n") << bad;
  }
  EXPECT_EQ(get("/api/shot?inst=..&file=secret.png&" + q)->status, 400);

  // Making a cover from a screenshot applies the same file name rule as serving one, and the same
  // kind rule as uploading.
  EXPECT_EQ(
      call("coverFromShot", {{"kind", "inst"}, {"instance", "a"}, {"file", "../../../secret.png"}}),
      (json{{"error", "非法文件名"}}));
  EXPECT_EQ(call("coverFromShot",
                 {{"kind", "world"}, {"instance", "a"}, {"file", "2024-01-01_10.00.00.png"}}),
            (json{{"error", "缺少存档"}}));
  EXPECT_EQ(call("coverFromShot", {{"kind", "world"},
                                   {"instance", "a"},
                                   {"world", "w"},
                                   {"file", "2024-01-01_10.00.00.png"}}),
            nullptr);
  EXPECT_EQ(get("/api/cover?kind=world&inst=a&world=w&" + q)->body, shot);
}

// Screenshots planted as links out of the run folder are not listed, served
// or copied into a cover; the same picture as a real file is.
TEST_F(PicturesTest, LinkedScreenshotsLeadNowhere) {
  const std::string outside = testing::pngOf(40, 30);
  dir.write("outside/shot.png", outside);
  dir.write("game/versions/a/screenshots/real.png", testing::pngOf(32, 32));
  QV_REQUIRE_SYMLINKS();
  // Three forms of link: absolute to a system file, absolute to a picture, and relative to that
  // same picture. The last two lead to valid images, so refusing them can't rest on the content.
  ASSERT_TRUE(
      qv::testing::makeSymlink("/etc/passwd", dir.file("game/versions/a/screenshots/x.png")));
  ASSERT_TRUE(qv::testing::makeSymlink(dir.file("outside/shot.png"),
                                       dir.file("game/versions/a/screenshots/o.png")));
  ASSERT_TRUE(qv::testing::makeSymlink("../../../../outside/shot.png",
                                       dir.file("game/versions/a/screenshots/up.png")));

  EXPECT_EQ(call("screenshots", {{"instance", "a"}})[0]["file"], "real.png");
  EXPECT_EQ(call("screenshots", {{"instance", "a"}}).size(), 1u);
  for (const char* name : {"x.png", "o.png", "up.png"}) {
    auto r = get(std::string("/api/shot?inst=a&file=") + name + "&" + q);
    // The names themselves are well formed, so the answer is 404, not the 400 of a bad file name.
    EXPECT_EQ(r->status, 404) << name;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << name;
    json made = call("coverFromShot", {{"kind", "inst"}, {"instance", "a"}, {"file", name}});
    EXPECT_TRUE(made.contains("error")) << name;
    // A refused copy must leave no cover behind, not even an empty one.
    EXPECT_EQ(get("/api/cover?kind=inst&inst=a&" + q)->status, 404) << name;
  }
  EXPECT_EQ(get("/api/shot?inst=a&file=real.png&" + q)->status, 200);
}

}  // namespace
}  // namespace qv
